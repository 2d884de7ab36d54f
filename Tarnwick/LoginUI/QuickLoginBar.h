#pragma once
// QuickLoginBar: the returning welcome screen's row of saved characters, one tile each; a click
// on a tile, a tile's menu and a tile dragged to another place are told to the screen, which logs
// the character in, offers to forget its password, or saves the new order.

#include <QListWidget>
#include <QString>

// The pasteboard type of a dragged quick-login tile; the data is the character name (UTF-8).
inline constexpr const char* kQuickLoginMimeType = "com.fennmark.tarnwick.client-macos.character";

class QuickLoginBar final : public QListWidget {
    Q_OBJECT
public:
    explicit QuickLoginBar(QWidget* parent = nullptr);
    // The index a drop at `pos` lands on (0 … count): right of a tile's middle means after it.
    int dropIndexAt(const QPoint& pos) const;
    // A drop of `data` at `pos` (viewport coordinates): only tiles of the bar's own type are
    // taken. Returns whether the drop was accepted.
    bool acceptDrop(const QMimeData* data, const QPoint& pos);

signals:
    void characterDropped(const QString& name, int index);
    void tileClicked(const QString& name);
    void tileMenuRequested(const QString& name, const QPoint& globalPos);

protected:
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
