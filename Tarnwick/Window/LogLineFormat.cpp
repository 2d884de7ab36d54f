#include "Tarnwick/Window/LogLineFormat.h"

#include "Tarnwick/Window/LogLinks.h"

#include <QTextBlock>

#include <algorithm>

QColor logLineColor(const LogColor& color, const QPalette& palette) {
    switch (color.fallback) {
    case SystemColor::text: return palette.color(QPalette::Text);
    case SystemColor::red: return QColor(255, 59, 48);
    case SystemColor::blue: return QColor(0, 122, 255);
    case SystemColor::teal: return QColor(48, 176, 199);
    case SystemColor::purple: return QColor(175, 82, 222);
    case SystemColor::quaternaryLabel: {
        QColor c = palette.color(QPalette::Text);
        c.setAlphaF(0.1f);
        return c;
    }
    }
    return palette.color(QPalette::Text);
}

void insertLogLineText(QTextCursor& cursor, const QString& text, const TWSessionLog::Line& line,
                       const QFont& baseFont, const QPalette& palette) {
    QTextCharFormat format;
    format.setForeground(logLineColor(line.color, palette));
    QFont font = baseFont;
    font.setBold(line.bold);
    font.setItalic(line.italic);
    font.setUnderline(line.underline);
    format.setFont(font);
    int done = 0;
    for (const auto& link : detectLinks(text)) {
        cursor.insertText(text.mid(done, link.start - done), format);
        QTextCharFormat linkFormat = format;
        linkFormat.setAnchor(true);
        linkFormat.setAnchorHref(link.url.toString(QUrl::FullyEncoded));
        // An anchor set in code is not styled by the document: draw it the way links look.
        linkFormat.setForeground(palette.color(QPalette::Link));
        linkFormat.setFontUnderline(true);
        cursor.insertText(text.mid(link.start, link.length), linkFormat);
        done = link.start + link.length;
    }
    cursor.insertText(text.mid(done), format);
}

namespace {

// The characters that end a paragraph or a line of one when the text is inserted and laid out.
bool endsLine(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator ||
           c == QChar(0xFDD0) || c == QChar(0xFDD1);
}

void appendCutMark(QString& shown) {
    if (!shown.isEmpty() && shown.back().isHighSurrogate()) shown.chop(1);
    shown += QChar(0x2026);
}

}  // namespace

QString shownLogLineText(const std::string& text) {
    // Each UTF-8 byte makes at most one UTF-16 code unit: a line this short is never cut.
    if (text.size() <= std::size_t(maximumShownLineLength)) return QString::fromStdString(text);
    // A UTF-16 code unit takes at most three UTF-8 bytes, so this prefix holds more characters
    // than are shown whenever the line is cut; a sequence split at its end only adds characters
    // past the cut.
    const bool longer = text.size() >= shownLogLineBytes;
    const QString prefix = QString::fromUtf8(text.data(), qsizetype(std::min(text.size(), shownLogLineBytes - 1)));
    QString shown;
    shown.reserve(std::min<qsizetype>(prefix.size(), maximumShownEntryLength) + 1);
    int lineLength = 0;
    bool lineCut = false;
    for (const QChar c : prefix) {
        if (shown.size() >= maximumShownEntryLength) {
            if (!lineCut) appendCutMark(shown);
            return shown;
        }
        if (endsLine(c)) {
            shown += c;
            lineLength = 0;
            lineCut = false;
        } else if (lineCut) {
            continue;
        } else if (lineLength == maximumShownLineLength) {
            appendCutMark(shown);
            lineCut = true;
        } else {
            shown += c;
            ++lineLength;
        }
    }
    if (longer && !lineCut) appendCutMark(shown);
    return shown;
}

void trimLogDocument(QTextDocument& document, std::size_t maximumBlocks, std::size_t maximumCharacters) {
    const auto blocks = static_cast<std::size_t>(document.blockCount());
    const auto count = static_cast<std::size_t>(document.characterCount());
    if (blocks <= maximumBlocks && count <= maximumCharacters) return;
    const std::size_t keptBlocks = maximumBlocks - maximumBlocks / 16;
    const std::size_t keptCharacters = maximumCharacters - maximumCharacters / 16;
    // The oldest blocks that together make room, then one removal for all of them.
    std::size_t removedBlocks = 0;
    std::size_t removed = 0;
    QTextBlock keep = document.begin();
    while ((blocks - removedBlocks > keptBlocks || count - removed > keptCharacters) && keep.isValid() &&
           keep.next().isValid()) {
        removed += static_cast<std::size_t>(keep.length());
        ++removedBlocks;
        keep = keep.next();
    }
    if (removed == 0) return;
    QTextCursor cursor(&document);
    cursor.setPosition(0);
    cursor.setPosition(keep.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}
