/*
 * Turns item names, inventory rows and hot-key targets into text, and stored hot-key text back
 * into targets. Display text starts from inventoryDisplayName, to which label adds the hot key,
 * sequence or count. fromString reads the two forms that storedString writes, so a change to
 * either format has to be made in both.
 */
#include "Tarnwick/Auxiliary/InventoryItem.h"

#include "Platform/Core/WholeNumber.h"

#include <QChar>
#include <QLocale>
#include <QString>

// Works on whole code points, so a letter stored as two UTF-16 units is not split. "BAG OF
// HOLDING" is lower-cased, becomes "Bag Of Holding" in the loop and "Bag of Holding" at the end.
std::string inventoryDisplayName(std::string_view itemName) {
    // Words are what lies between white space; each becomes capitalised, the rest lower case.
    const QString name = QString::fromUtf8(itemName.data(), qsizetype(itemName.size())).toLower();
    QString result;
    result.reserve(name.size());
    bool atWordStart = true;
    const auto codePoints = name.toUcs4();
    for (char32_t c : codePoints) {
        const bool space = QChar::isSpace(c);
        QString piece = QString::fromUcs4(&c, 1);
        if (!space && atWordStart) piece = piece.toUpper();
        result += piece;
        // Only white space starts a new word, so "HALF-MOON" becomes "Half-moon".
        atWordStart = space;
    }
    // The pattern needs a space on both sides, so an "Of" that opens the name keeps its capital.
    result.replace(QStringLiteral(" Of "), QStringLiteral(" of "));
    return result.toStdString();
}

std::string InventoryItem::label() const {
    std::string text;
    if (hotkey) text = std::to_string(*hotkey) + ": ";
    text += inventoryDisplayName(itemName);
    // An item with a sequence shows that and no count; a custom name appears only inside the
    // sequence brackets. Sequences are stored from 0 and shown from 1.
    if (itemSequence) {
        text += " <#" + std::to_string(*itemSequence + 1);
        if (customName) text += ": " + *customName;
        text += ">";
    } else if (itemCount >= 2) {
        text += " (" + std::to_string(itemCount) + ")";
    }
    return text;
}

HotKeyTarget HotKeyTarget::fromString(const std::optional<std::string>& text) {
    if (!text) return None{};
    const std::string_view s = *text;
    const auto colon = s.find(':');
    if (colon == std::string_view::npos) {
        if (auto id = parseWholeNumber(s)) return Standard{*id};
        return None{};
    }
    const std::string_view first = s.substr(0, colon);
    const std::string_view second = s.substr(colon + 1);
    // "17:0:1" splits into "17" and "0:1"; the colon left in the second part rejects it.
    if (second.find(':') != std::string_view::npos) return None{};
    const auto id = parseWholeNumber(first);
    const auto sequence = parseWholeNumber(second);
    if (!id || !sequence) return None{};
    return Named{*id, *sequence};
}

std::string HotKeyTarget::storedString() const {
    if (const auto* standard = getIf<Standard>()) return std::to_string(standard->itemId);
    if (const auto* named = getIf<Named>())
        return std::to_string(named->itemId) + ":" + std::to_string(named->sequence);
    return {};
}

std::string HotKeyTarget::defaultsKey(std::string_view characterName, std::int64_t slot) {
    const QString name = QString::fromUtf8(characterName.data(), qsizetype(characterName.size()));
    QString kept;
    for (char32_t c : name.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        // An underscore is punctuation and is dropped here, so the last "_" of the key is the one
        // before the slot.
        const bool keep = QChar::isLetterOrNumber(c) || QChar::isMark(c) || category == QChar::Number_Letter;
        if (keep) kept += QString::fromUcs4(&c, 1);
    }
    return QLocale().toLower(kept).toStdString() + "_" + std::to_string(slot);
}
