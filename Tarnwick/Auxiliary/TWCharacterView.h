#pragma once
// Character tiles: one of the player's characters as a small picture, its sprite (from the image
// and colours the character database remembers, or the default character when it knows nothing
// of the name) standing on a soft glow above its name tag. The account window shows one per
// character with a drop menu; the owner chooses what a press does (an action on a click, a drop
// menu of actions, or nothing). A tile can animate its sprite: running while something is under
// way, a short celebration when it succeeded.
//
// Tiles live on the main thread; only setAnimation may be called from any thread.

#include "Tarnwick/DataFiles/TWImageCache.h"

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

class CharacterDb;
class QMenu;
class TWAppSession;

// Where tiles take their pictures from: the application's shared assets and its character
// database, both required. Building a tile before the assets are loaded is a programming error.
struct CharacterTileSources {
    TWAppSession* appSession = nullptr;
    std::function<std::shared_ptr<CharacterDb>()> characterDb;
};

class TWCharacterView final : public QWidget {
    Q_OBJECT
public:
    // The owner's highlight of the tile (a press that may become a selection, a drop target...).
    enum class HighlightState { none, forSelection, forDeselection, asDropTarget };
    enum class Animation { none, running, celebrate };
    using Action = std::function<void(TWCharacterView&)>;
    struct Behavior {
        struct none {};
        // Sent when the mouse is released close to where it was pressed.
        struct click {
            Action action;
        };
        // A drop menu of titled actions, each sent with the tile.
        struct menu {
            std::vector<std::pair<QString, Action>> items;
        };
        std::variant<none, click, menu> value;
    };

    static constexpr int restingFrame = 8;
    static constexpr int cheeringFrame = 33;  // also the selected look of colourable sprites
    static constexpr int tickMilliseconds = 250;

    // A tile for the name, or null when the character's image cannot be made.
    static TWCharacterView* make(const std::string& name, Behavior behavior, const CharacterTileSources& sources = {},
                                 QWidget* parent = nullptr);
    // The size a tile for the name has, with or without the menu chevron in its name tag; empty
    // when the image cannot be made.
    static QSize tileSize(const std::string& name, bool withMenu, const CharacterTileSources& sources = {});

    ~TWCharacterView() override;

    const std::string& name() const { return name_; }
    const CachedImagePtr& icon() const { return icon_; }
    const QImage& nametag() const { return nametag_; }
    const QImage& clickedNametag() const { return clickedNametag_; }
    QMenu* dropMenu() const { return dropMenu_; }

    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);
    HighlightState highlightState() const { return highlightState_; }
    void setHighlightState(HighlightState state);

    // Takes effect on the main thread, soon after the call. Leaving `none` starts the ticks;
    // setting the current value again does nothing.
    void setAnimation(Animation animation);
    Animation animation() const { return animation_; }
    // The sprite frame of the animation (the resting frame at rest).
    int mobileFrame() const { return mobileFrame_; }
    // The frame a repaint draws: the cheering frame for a selected colourable sprite, else the
    // animation's. Frames the image lacks draw its last frame.
    int shownFrame() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TWCharacterView(std::string name, Behavior behavior, CachedImagePtr icon, QImage nametag, QImage clickedNametag,
                    QSize size, QWidget* parent);
    void advanceAnimation();
    void popUpDropMenu();

    std::string name_;
    Behavior behavior_;
    CachedImagePtr icon_;
    QImage nametag_;
    QImage clickedNametag_;
    QMenu* dropMenu_ = nullptr;
    bool isSelected_ = false;
    HighlightState highlightState_ = HighlightState::none;
    Animation animation_ = Animation::none;
    int mobileFrame_ = restingFrame;
    bool tickScheduled_ = false;
    std::optional<QPoint> mouseDownLocation_;  // window coordinates
    std::optional<std::size_t> chosenItem_;    // of the drop menu, while it is open
};
