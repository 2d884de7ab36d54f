#pragma once
// LogTextView: the read-only text view that both log views are made of (the sidebar and the
// text-log window). Its layout covers only the lines it paints or scrolls to, so a batch into a
// full view costs what the batch brings, not what the view holds: a view that laid out its whole
// text would shape every line that enters, and a flood of text would hold the main thread for as
// long as it lasts.
//
// Its links are the anchors of its text's character formats: the pointer becomes a pointing hand
// over one, and a click on one (the left button pressed and released on the same link, without a
// drag) reports the link's address through anchorClicked. What follows a click is the owner's.
//
// New text reaches it at a refresh's pace: each change of the text lays out again the lines in
// view and repaints them, so a view changed at every pass of the event loop (a batch of lines a
// frame, at a thousand frames a second) would keep the main thread busy for as long as the text
// comes. The owner keeps what waits and puts it in when the view calls its refresh.

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>

class LogTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogTextView(QWidget* parent = nullptr);

    // The address of the link drawn at `position` (viewport coordinates), or an empty text: only
    // a point on a character of a link counts, not the blank beside a line or below the text.
    QString anchorAt(const QPoint& position) const;

    // At most this often does new text reach a shown view: lines show at most this late, which
    // reads as at once.
    static constexpr std::chrono::milliseconds refreshInterval{50};
    // What puts the text that waits into the view (the owner's; set once).
    void setRefresh(std::function<void()> refresh) { refresh_ = std::move(refresh); }
    // Refreshes now when the last refresh is an interval ago or more, otherwise once at its end.
    void refreshSoon();
    // Refreshes now (the text must be there at once; a view being shown does it itself).
    void refreshNow();
    // A refresh is due at the end of the interval.
    bool refreshPending() const { return refreshTimer_.isActive(); }

signals:
    void anchorClicked(const QUrl& url);

protected:
    // A view shown takes what waits at once (while hidden it laid nothing out).
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void updatePointer(const QPoint& position);

    std::function<void()> refresh_;
    QElapsedTimer lastRefresh_;
    QTimer refreshTimer_;
    QString pressedAnchor_;
    QPoint pressedAt_;
};
