#pragma once
// How a session-log line is drawn in a text view (the sidebar and the text-log window): its
// colour, bold, italic and underline, and web and mail addresses as links; how long a shown line
// may be, and how a view's text is kept within its budget.

#ifndef Q_MOC_RUN
#include "Tarnwick/Session/TWSessionLog.h"
#endif

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QTextCursor>
#include <QTextDocument>

#include <cstddef>
#include <string>

// The line colour: the system colour behind the asset name (the client ships no colour assets).
QColor logLineColor(const LogColor& color, const QPalette& palette);

// Inserts `shown` (a line's text as shownLogLineText gives it) at the cursor, in `font` with the
// styles of `line` (its text is not read).
void insertLogLineText(QTextCursor& cursor, const QString& shown, const TWSessionLog::Line& line, const QFont& font,
                       const QPalette& palette);

// How much of a session-log line a view shows (a text-log file keeps the whole line). Guards
// against giant lines from the server or a macro file: laying out a paragraph without spaces costs
// far more than its length (one of 60,000 letters five times a second froze the window), and a
// line stays laid out, and in memory, as long as the view keeps it. No readable text comes near.
//  - each paragraph of it (the text between line ends) at most `maximumShownLineLength`
//    characters (UTF-16 code units), with an ellipsis after a cut;
//  - all of it at most `maximumShownEntryLength` characters, with an ellipsis after a cut: room
//    for a report of a few hundred short lines (a macro file's problems).
inline constexpr int maximumShownLineLength = 2000;
inline constexpr int maximumShownEntryLength = 40000;
// The line's first bytes decide all that is shown of it: a copy kept for a view may drop the rest.
inline constexpr std::size_t shownLogLineBytes = 3 * std::size_t(maximumShownEntryLength) + 4;

// The line's text as a view shows it, cut as above, never splitting a surrogate pair. Reads at
// most `shownLogLineBytes` of `text`, whatever its length.
QString shownLogLineText(const std::string& text);

// Keeps a view's document within `maximumBlocks` blocks (lines) and `maximumCharacters`
// characters. Once it holds more of either, its oldest blocks go, in one removal, until it holds
// a sixteenth less than each bound, the newest block always staying. With the line cut above,
// this bounds a view's text in bytes (two per character, plus its layout) as the block count
// bounds it in lines. Room is made a sixteenth at a time because each removal at the start shifts
// every line that stays (its position, the view's scroll range): a full view that trimmed at each
// batch would do that for every frame that brings text.
void trimLogDocument(QTextDocument& document, std::size_t maximumBlocks, std::size_t maximumCharacters);
