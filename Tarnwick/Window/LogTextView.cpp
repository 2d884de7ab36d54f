/*
 * Shows log text in a read-only view, paces the owner's refresh callback and reports clicks on
 * links. refreshSoon either calls refreshNow or arms one single-shot timer, and both paths share
 * the time of the last refresh. The mouse handlers all ask anchorAt what lies under the pointer:
 * the press remembers a link, the release compares it and emits the click.
 */
#include "Tarnwick/Window/LogTextView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextLayout>

LogTextView::LogTextView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    // For the pointing hand over links.
    viewport()->setMouseTracking(true);
    refreshTimer_.setSingleShot(true);
    // A view hidden meanwhile takes its text when it is shown again.
    connect(&refreshTimer_, &QTimer::timeout, this, [this] {
        if (isVisible()) refreshNow();
    });
}

void LogTextView::refreshSoon() {
    if (refreshTimer_.isActive()) return;
    // Before the first refresh the clock is not valid and counts as a full interval, so the first
    // call refreshes at once. Later, a call 20 ms after a refresh starts the timer for the
    // remaining 30 ms.
    const auto since =
        std::chrono::milliseconds(lastRefresh_.isValid() ? lastRefresh_.elapsed() : refreshInterval.count());
    if (since >= refreshInterval)
        refreshNow();
    else
        refreshTimer_.start(refreshInterval - since);
}

void LogTextView::refreshNow() {
    // Stopping the timer drops a refresh still pending, since this one already does its work.
    refreshTimer_.stop();
    lastRefresh_.start();
    if (refresh_) refresh_();
}

void LogTextView::showEvent(QShowEvent* event) {
    QPlainTextEdit::showEvent(event);
    refreshNow();
}

QString LogTextView::anchorAt(const QPoint& position) const {
    // cursorForPosition gives the nearest text even for a point in blank space, so the block found
    // here is only a candidate until a line's rectangle contains the point.
    const QTextBlock block = cursorForPosition(position).block();
    if (!block.isValid() || !block.layout()) return {};
    // The block's lines are placed from its top left, which lies here in the viewport.
    const QPointF inBlock = QPointF(position) - blockBoundingGeometry(block).translated(contentOffset()).topLeft();
    const QTextLayout* layout = block.layout();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        if (!line.naturalTextRect().contains(inBlock)) continue;
        // CursorOnCharacter picks the character under x rather than the nearest gap between two.
        // The result counts from the block's start, while fragment positions count from the
        // document's, hence the added block position.
        const int at = block.position() + line.xToCursor(inBlock.x(), QTextLine::CursorOnCharacter);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && at >= fragment.position() && at < fragment.position() + fragment.length())
                return fragment.charFormat().isAnchor() ? fragment.charFormat().anchorHref() : QString();
        }
        return {};
    }
    return {};
}

void LogTextView::updatePointer(const QPoint& position) {
    if (!anchorAt(position).isEmpty())
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->setCursor((textInteractionFlags() & Qt::TextSelectableByMouse) ? Qt::IBeamCursor : Qt::ArrowCursor);
}

void LogTextView::mousePressEvent(QMouseEvent* event) {
    const QPoint position = event->position().toPoint();
    // A press with another button clears the remembered link, so its release cannot count as a
    // click.
    pressedAnchor_ = event->button() == Qt::LeftButton ? anchorAt(position) : QString();
    pressedAt_ = position;
    QPlainTextEdit::mousePressEvent(event);
    // The view's own, even where the text takes no part in it: it reaches nothing behind the view.
    event->accept();
}

void LogTextView::mouseMoveEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseMoveEvent(event);
    event->accept();
    updatePointer(event->position().toPoint());
}

void LogTextView::mouseReleaseEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseReleaseEvent(event);
    event->accept();
    const QPoint position = event->position().toPoint();
    QString clicked;
    // Distance is horizontal plus vertical: with a drag distance of 10, a release 4 right and 5
    // down still clicks, 5 and 5 does not.
    if (event->button() == Qt::LeftButton && !pressedAnchor_.isEmpty() &&
        (position - pressedAt_).manhattanLength() < QApplication::startDragDistance() &&
        anchorAt(position) == pressedAnchor_)
        clicked = pressedAnchor_;
    pressedAnchor_.clear();
    updatePointer(position);
    // Last: what follows the click may do anything, even delete this view.
    if (!clicked.isEmpty()) emit anchorClicked(QUrl(clicked, QUrl::StrictMode));
}
