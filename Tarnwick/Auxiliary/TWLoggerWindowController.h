#pragma once
// The session's text-log window and its files.
//
// TWLoggerViewController receives every batch of the session log (the lines the sidebar leaves
// out included), shows it with an optional time prefix and clickable links (http, https and
// mailto only) once its view exists, and writes it to the log-in's text-log file when a
// text-log folder is chosen. TWLoggerWindowController is the window around it, made on demand.
// Everything runs on the main queue.

#ifndef Q_MOC_RUN
#include "Tarnwick/Auxiliary/TextLogFile.h"
#include "Tarnwick/Session/TWSessionLog.h"
#endif

#include <QLineEdit>
#include <QPointer>
#include <QTextBrowser>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QScrollBar;
#include "Tarnwick/Auxiliary/SideWindow.h"
class TWGameSession;
class UserDefaults;

struct SideWindowEnvironment {
    UserDefaults* store = nullptr;                               // none: UserDefaults::standard()
    std::function<std::chrono::system_clock::time_point()> now;  // none: the system clock
    // The session's main window and its command line (the typed-line text box), when they exist.
    std::function<QWidget*()> mainWindow;
    std::function<QWidget*()> commandLine;
    // The most lines the text-log window shows; none: TWLoggerViewController::maximumShownLineCount.
    std::optional<std::size_t> textLogLineLimit;

    UserDefaults& resolvedStore() const;
    std::chrono::system_clock::time_point currentTime() const;
};

class TWLoggerViewController final : public TWSessionLog::TextLogView,
                                     public std::enable_shared_from_this<TWLoggerViewController> {
public:
    // The session owns its windows and outlives them.
    TWLoggerViewController(TWGameSession& session, SideWindowEnvironment environment);
    ~TWLoggerViewController() override;

    // ---- TWSessionLog::TextLogView ----
    void startLog(const std::string& characterName) override;
    void append(const std::vector<TWSessionLog::Line>& lines) override;

    // The text view with its find bar, made on first use. Lines that arrived before are not shown.
    QWidget* view();
    QTextBrowser* textView() const { return textView_; }
    bool textViewHasFocus() const;
    void showFindBar();
    const TextLogFile* file() const { return file_.get(); }

    // The most lines the window shows, the oldest going first (the text-log file keeps them all).
    static constexpr std::size_t maximumShownLineCount = 50000;

    // At the bottom: the scroller at its end, or nothing to scroll.
    static bool isScrolledToBottom(const QScrollBar& scroller);

private:
    void write(const std::string& prefix, const std::vector<TWSessionLog::Line>& lines);
    void report(const std::string& text);

    TWGameSession& session_;
    const SideWindowEnvironment environment_;
    QPointer<QWidget> view_;
    QPointer<QTextBrowser> textView_;
    QPointer<QLineEdit> findField_;
    std::unique_ptr<TextLogFile> file_;
};

class TWLoggerWindowController {
public:
    TWLoggerWindowController(TWGameSession& session, std::shared_ptr<TWLoggerViewController> controller,
                             SideWindowEnvironment environment);
    ~TWLoggerWindowController();

    const std::shared_ptr<TWLoggerViewController>& controller() const { return controller_; }
    // The window, made on first use around the controller's view.
    SideWindow* window();
    bool hasWindow() const { return window_ != nullptr; }

private:
    TWGameSession& session_;
    std::shared_ptr<TWLoggerViewController> controller_;
    const SideWindowEnvironment environment_;
    QPointer<SideWindow> window_;
};
