#include "Tarnwick/Window/LogLineFormat.h"

#include "Tarnwick/Window/TWSidebarLogView.h"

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

void insertLogLineText(QTextCursor& cursor, const TWSessionLog::Line& line, const QFont& baseFont,
                       const QPalette& palette) {
    QTextCharFormat format;
    format.setForeground(logLineColor(line.color, palette));
    QFont font = baseFont;
    font.setBold(line.bold);
    font.setItalic(line.italic);
    font.setUnderline(line.underline);
    format.setFont(font);
    const QString text = QString::fromStdString(line.text);
    int done = 0;
    for (const auto& link : TWSidebarLogView::detectLinks(text)) {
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
