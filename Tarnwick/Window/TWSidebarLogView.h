#pragma once
// TWSidebarLogView: the scrolling, read-only text of the main window's sidebar. The session log
// hands it each batch of lines (through sink()); it shows them in their colours and styles,
// turns web and mail addresses into links, keeps the newest line in view and follows the
// "SidebarTextSize" setting at once, in every session's sidebar. Lines handed to it while it is
// not shown wait, within its bounds, and reach its text when it is shown.
//
// The text comes from other players, so its links are untrusted: they follow the log's link
// rules (LogLinks.h), which open only http, https and mailto addresses, through the link opener.

#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Session/TWSessionLog.h"
#include "Tarnwick/Window/LifeGuard.h"
#include "Tarnwick/Window/LogLinks.h"
#include "Tarnwick/Window/PendingLogLines.h"
#include "Tarnwick/Window/LogTextView.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TWSidebarLogView : public LogTextView {
    Q_OBJECT
public:
    // The most characters the sidebar keeps, the oldest lines going first: with each line cut
    // to `maximumShownLineLength`, about 2 MB of text however long the lines that arrive.
    static constexpr std::size_t maximumShownCharacterCount = 1'000'000;

    // Only the newest `maximumLineCount` lines stay, and only as many of them as hold at most
    // `maximumCharacterCount` characters (guards against text without end). The text size
    // follows "SidebarTextSize" in `defaults`, which must outlive the view. A clicked link that
    // is safe goes to `linkOpener` (the application's: openWithDesktop).
    TWSidebarLogView(UserDefaults& defaults, LinkOpener linkOpener, QWidget* parent = nullptr,
                     std::size_t maximumLineCount = TWSessionLog::sidebarMaximumLineCount,
                     std::size_t maximumCharacterCount = maximumShownCharacterCount);
    ~TWSidebarLogView() override;

    // What the session log holds (weakly) of this view.
    std::shared_ptr<TWSessionLog::SidebarView> sink() const { return sink_; }

    // Shows the lines marked for the sidebar, then scrolls to the end (not for an empty batch),
    // at the view's refresh (LogTextView); while the view is not shown, they wait for it to be.
    void append(const std::vector<TWSessionLog::Line>& lines);
    void clearLog();

    // "Small" 8, "Medium" 11, "Large" 13; nothing for any other value.
    static std::optional<int> pointSize(const std::optional<std::string>& setting);

    bool focusNextPrevChild(bool) override { return false; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyPointSize(int size);
    void scrollToEnd();
    void showPending();

    std::shared_ptr<TWSessionLog::SidebarView> sink_;
    LinkOpener linkOpener_;
    PendingLogLines pending_;
    // Set where the setting is observed, read where lines are shown.
    std::atomic<int> pointSize_{11};
    DefaultsObservation sizeObservation_;
    LifeGuard guard_;
};
