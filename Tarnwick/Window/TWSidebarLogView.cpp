/*
 * Shows session log lines in a text view that cannot be edited. A batch arrives through the sink,
 * waits in pending_, and is moved into the document by showPending, the refresh callback, which
 * then scrolls to the end. Text size takes a second path: the settings observer stores it in
 * pointSize_ for lines still to come and has applyPointSize restyle those already shown.
 */
#include "Tarnwick/Window/TWSidebarLogView.h"

#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Window/LogLineFormat.h"

#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <atomic>

namespace {

// Hands the session log's batches to the view while it exists.
class Sink final : public TWSessionLog::SidebarView {
public:
    explicit Sink(TWSidebarLogView* view) : view_(view) {}
    void append(const std::vector<TWSessionLog::Line>& lines) override {
        if (view_) view_->append(lines);
    }
    void clear() override {
        if (view_) view_->clearLog();
    }

private:
    // Becomes null when the view is destroyed, so a batch reaching a sink that someone still holds
    // is dropped.
    QPointer<TWSidebarLogView> view_;
};

}  // namespace

TWSidebarLogView::TWSidebarLogView(UserDefaults& defaults, LinkOpener linkOpener, QWidget* parent,
                                   std::size_t maximumLineCount, std::size_t maximumCharacterCount)
    : LogTextView(parent),
      sink_(std::make_shared<Sink>(this)),
      linkOpener_(std::move(linkOpener)),
      pending_(maximumLineCount, maximumCharacterCount) {
    setFocusPolicy(Qt::NoFocus);
    // Links only (the view's own): the text cannot be selected or edited.
    setTextInteractionFlags(Qt::NoTextInteraction);
    // The viewport is the widget under the mouse in a scrolling text view, so the cursor shape has
    // to be set there.
    viewport()->setCursor(Qt::ArrowCursor);
    connect(this, &LogTextView::anchorClicked, this, [this](const QUrl& url) { openLink(url, linkOpener_); });
    setRefresh([this] { showPending(); });

    const int size = pointSize(defaults.stringForKey(DefaultsKey::sidebarTextSize)).value_or(11);
    pointSize_ = size;
    applyPointSize(size);
    sizeObservation_ =
        defaults.addObserver(DefaultsKey::sidebarTextSize, [this, guard = guard_.weak()](const auto& value) {
            std::optional<std::string> text;
            if (value && value->is_string()) text = value->template get<std::string>();
            const auto newSize = pointSize(text);
            // An unknown or missing value keeps the current size; the fallback of 11 applies at
            // construction alone.
            if (!newSize) return;
            // Stored before the GUI thread is asked to restyle, so lines shown in between already
            // get the new size.
            pointSize_ = *newSize;
            runOnGuiThread(guard, [this, size = *newSize] { applyPointSize(size); });
        });
}

TWSidebarLogView::~TWSidebarLogView() {
    // The observer and the work it queues capture this, so both the guard and the observation are
    // ended before the members go.
    guard_.expire();
    sizeObservation_.invalidate();
}

std::optional<int> TWSidebarLogView::pointSize(const std::optional<std::string>& setting) {
    if (setting == "Small") return 8;
    if (setting == "Medium") return 11;
    if (setting == "Large") return 13;
    return std::nullopt;
}

void TWSidebarLogView::append(const std::vector<TWSessionLog::Line>& lines) {
    if (lines.empty()) return;
    pending_.add(lines, QString(), true);
    // A hidden view asks for no refresh; its lines stay in pending_.
    if (isVisible()) refreshSoon();
}

void TWSidebarLogView::showPending() {
    QFont font = this->font();
    font.setPointSize(pointSize_);
    pending_.moveInto(*document(), font, palette(), QTextCharFormat());
    scrollToEnd();
}

void TWSidebarLogView::clearLog() {
    // Waiting lines go as well as shown ones, otherwise the next refresh would bring back text
    // from before the clear.
    pending_.clear();
    clear();
}

void TWSidebarLogView::applyPointSize(int size) {
    // Collect the runs first: changing a run's format may merge it with its neighbours.
    struct Run {
        int position;
        int length;
        QTextCharFormat format;
    };
    std::vector<Run> runs;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            QTextCharFormat format = fragment.charFormat();
            // Runs without a size of their own are left as they are.
            if (!format.hasProperty(QTextFormat::FontPointSize)) continue;  // the line feeds
            format.setFontPointSize(size);
            runs.push_back({fragment.position(), fragment.length(), format});
        }
    }
    QTextCursor cursor(document());
    // One edit block lets the document handle the restyling as a single change. The collected
    // positions stay valid throughout, because changing formats moves no characters.
    cursor.beginEditBlock();
    for (const Run& run : runs) {
        cursor.setPosition(run.position);
        cursor.setPosition(run.position + run.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(run.format);
    }
    cursor.endEditBlock();
}

void TWSidebarLogView::scrollToEnd() {
    if (auto* bar = verticalScrollBar()) bar->setValue(bar->maximum());
}

void TWSidebarLogView::resizeEvent(QResizeEvent* event) {
    LogTextView::resizeEvent(event);
    // A new width wraps the lines differently and changes the scroll range, so the end has to be
    // found again.
    scrollToEnd();
}
