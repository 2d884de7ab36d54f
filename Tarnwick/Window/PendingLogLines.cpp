#include "Tarnwick/Window/PendingLogLines.h"

#include "Tarnwick/Window/LogLineFormat.h"

#include <QTextCursor>

#include <algorithm>

PendingLogLines::PendingLogLines(std::size_t maximumLines, std::size_t maximumCharacters)
    : maximumLines_(std::max<std::size_t>(maximumLines, 1)), maximumCharacters_(maximumCharacters) {}

void PendingLogLines::add(const std::vector<TWSessionLog::Line>& lines, const QString& prefix, bool sidebarOnly) {
    // From the newest back, only as many as the bounds hold: the older ones would be trimmed
    // anyway, and are not even cut for showing.
    std::vector<Entry> taken;
    std::size_t takenCharacters = 0;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (sidebarOnly && !it->sidebar) continue;
        if (taken.size() == maximumLines_ || (!taken.empty() && takenCharacters >= maximumCharacters_)) {
            full_ = true;
            break;
        }
        Entry entry{prefix,
                    shownLogLineText(it->text),
                    {.color = it->color, .bold = it->bold, .italic = it->italic, .underline = it->underline}};
        takenCharacters += characters(entry);
        taken.push_back(std::move(entry));
    }
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        characters_ += characters(*it);
        entries_.push_back(std::move(*it));
    }
    while (entries_.size() > 1 && (entries_.size() > maximumLines_ || characters_ > maximumCharacters_)) {
        characters_ -= characters(entries_.front());
        entries_.pop_front();
        full_ = true;
    }
}

void PendingLogLines::clear() {
    entries_.clear();
    characters_ = 0;
    full_ = false;
}

void PendingLogLines::moveInto(QTextDocument& document, const QFont& font, const QPalette& palette,
                               const QTextCharFormat& prefixFormat) {
    if (entries_.empty()) return;
    // Removing the whole old text at once is far cheaper than trimming it away line by line.
    if (full_) document.clear();
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    for (const Entry& entry : entries_) {
        if (!document.isEmpty()) cursor.insertText(QStringLiteral("\n"), QTextCharFormat());
        if (!entry.prefix.isEmpty()) cursor.insertText(entry.prefix, prefixFormat);
        insertLogLineText(cursor, entry.shown, entry.style, font, palette);
    }
    cursor.endEditBlock();
    // Once for the whole batch, after it: trimming inside the edit would make it one change from
    // the document's start to its end, laid out whole. (The document has no block limit of its
    // own, which would trim it at every edit.)
    trimLogDocument(document, maximumLines_, maximumCharacters_);
    clear();
}
