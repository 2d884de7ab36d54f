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

#include <QPlainTextEdit>
#include <QString>
#include <QUrl>

class LogTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogTextView(QWidget* parent = nullptr);

    // The address of the link drawn at `position` (viewport coordinates), or an empty text: only
    // a point on a character of a link counts, not the blank beside a line or below the text.
    QString anchorAt(const QPoint& position) const;

signals:
    void anchorClicked(const QUrl& url);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void updatePointer(const QPoint& position);

    QString pressedAnchor_;
    QPoint pressedAt_;
};
