#pragma once
// The lines a log view (the sidebar, the text log) waits to put into its document.

#include "Tarnwick/Session/TWSessionLog.h"

#include <QFont>
#include <QPalette>
#include <QString>
#include <QTextCharFormat>
#include <QTextDocument>

#include <cstddef>
#include <deque>
#include <vector>

// The lines a log view has been handed and has not yet put into its document. Each change of the
// document costs (its view lays out again the lines in view, and repaints), so a view puts what
// waits into its document in one edit, trimmed once, and only while it is shown: a view that is
// not shown lays nothing out until it is. What waits keeps to the view's
// own bounds, the newest lines going last, so a batch larger than the view keeps brings only its
// newest lines, and a view hidden for a whole flood holds no more than it would show.
class PendingLogLines {
public:
    PendingLogLines(std::size_t maximumLines, std::size_t maximumCharacters);

    // Adds the lines of a batch, each shown after `prefix` (the text log's time, or nothing);
    // with `sidebarOnly`, only the lines marked for the sidebar.
    void add(const std::vector<TWSessionLog::Line>& lines, const QString& prefix, bool sidebarOnly);
    void clear();
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }

    // Puts the waiting lines at the end of `document` in one edit (each in `font` with its own
    // styles, its prefix in `prefixFormat`), then trims the document to the bounds once
    // (trimLogDocument), and forgets them. When what waits fills the bounds by itself, the old
    // text goes first, whole.
    void moveInto(QTextDocument& document, const QFont& font, const QPalette& palette,
                  const QTextCharFormat& prefixFormat);

private:
    struct Entry {
        QString prefix;  // shared by the lines of one batch
        QString shown;
        TWSessionLog::Line style;  // its text left empty
    };
    // A line's share of a document's characters: its prefix, its text and the line feed before it.
    static std::size_t characters(const Entry& entry) {
        return static_cast<std::size_t>(entry.prefix.size() + entry.shown.size()) + 1;
    }

    const std::size_t maximumLines_;
    const std::size_t maximumCharacters_;
    std::deque<Entry> entries_;
    std::size_t characters_ = 0;
    // Lines were left out for the bounds since the last move: the document's text all goes.
    bool full_ = false;
};
