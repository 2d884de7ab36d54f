#pragma once
// How a session-log line is drawn in a text view (the sidebar and the text-log window): its
// colour, bold, italic and underline, and web and mail addresses as links.

#ifndef Q_MOC_RUN
#include "Tarnwick/Session/TWSessionLog.h"
#endif

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QTextCursor>

// The line colour: the system colour behind the asset name (the client ships no colour assets).
QColor logLineColor(const LogColor& color, const QPalette& palette);

// Inserts the line's text (without line end) at the cursor, in `font` with the line's styles.
void insertLogLineText(QTextCursor& cursor, const TWSessionLog::Line& line, const QFont& font, const QPalette& palette);
