#pragma once
// TWLoggerViewController: the session's text log. It receives every batch of the session log (the
// lines the sidebar leaves out included), shows it with an optional time prefix and clickable
// links (http, https and mailto only), and writes it to the log-in's text-log file when a
// text-log folder is chosen. Each batch is written as it comes; while the window is closed, or
// not made yet, its lines wait (the newest of them, within the window's bounds) and are laid out
// once it is shown, so a window made after a log-in's first lines (a movie's start, which comes
// before the windows open) shows them too; while it is shown they reach the view at its refresh's
// pace (LogTextView). Everything runs on the main queue.

#ifndef Q_MOC_RUN
#include "Tarnwick/Auxiliary/SideWindowEnvironment.h"
#include "Tarnwick/Auxiliary/TextLogFile.h"
#include "Tarnwick/Session/TWSessionLog.h"
#include "Tarnwick/Window/PendingLogLines.h"
#include "Tarnwick/Window/LogTextView.h"
#endif

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class QScrollBar;
class QShortcut;
class TWGameSession;

class TWLoggerViewController final : public TWSessionLog::TextLogView,
                                     public std::enable_shared_from_this<TWLoggerViewController> {
public:
    // The most characters the window keeps, the oldest lines going first (the text-log file keeps
    // them all): with each line cut to `maximumShownLineLength`, about 8 MB of text however long
    // the lines that arrive, where ordinary lines meet the line cap first.
    static constexpr std::size_t maximumShownCharacterCount = 4'000'000;

    // The session owns its windows and outlives them.
    TWLoggerViewController(TWGameSession& session, SideWindowEnvironment environment,
                           std::size_t maximumCharacterCount = maximumShownCharacterCount);
    ~TWLoggerViewController() override;

    // ---- TWSessionLog::TextLogView ----
    void startLog(const std::string& characterName) override;
    void append(const std::vector<TWSessionLog::Line>& lines) override;

    // The text view with its find bar, made on first use; the lines that came before wait for it.
    QWidget* view();
    LogTextView* textView() const { return textView_; }
    bool textViewHasFocus() const;
    void showFindBar();
    // The find bar's field and its "Not found" sign; null before the view is made.
    QLineEdit* findField() const { return findField_; }
    QLabel* notFoundLabel() const { return notFound_; }
    const TextLogFile* file() const { return file_.get(); }

    // The most lines the window shows, the oldest going first (the text-log file keeps them all).
    static constexpr std::size_t maximumShownLineCount = 50000;

    // At the bottom: the scroller at its end, or nothing to scroll.
    static bool isScrolledToBottom(const QScrollBar& scroller);

private:
    void write(const std::string& prefix, const std::vector<TWSessionLog::Line>& lines);
    // Puts the lines that wait into the text view, keeping the scroll position unless at the bottom.
    void showPending();
    void report(const std::string& text);
    // Selects the next match of the find field's text after the selection (before it when
    // `backwards`), wrapping round once. Without a match, the selection and the scroll position
    // stay, and the bar says so.
    void findNext(bool backwards);
    void hideFindBar();

    TWGameSession& session_;
    const SideWindowEnvironment environment_;
    const std::size_t maximumCharacterCount_;
    QPointer<QWidget> view_;
    QPointer<LogTextView> textView_;
    QPointer<QLineEdit> findField_;
    QPointer<QLabel> notFound_;
    // Enabled while the find bar shows.
    QPointer<QShortcut> escape_;
    // The lines the view has not taken yet, from the first line on: the view may be made, or
    // shown, long after them.
    PendingLogLines pending_;
    std::unique_ptr<TextLogFile> file_;
};
