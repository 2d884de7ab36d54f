#pragma once
// A top-level window's frame kept in the settings under one name, as the window system's own
// record of it (base64 text), so that the window opens again where the player left it. Made with
// the window: it gives the window the saved frame, then follows it, saving each move or change of
// size while the window is shown; at once, or, given a delay, once that long after the last change
// (so that a drag writes once), with a save still due made when the application quits.

#include <QObject>

#include <chrono>
#include <string>

class QTimer;
class QWidget;
class UserDefaults;

class SavedWindowFrame final : public QObject {
public:
    // Owned by `window`; `store` outlives the window.
    SavedWindowFrame(QWidget& window, UserDefaults& store, std::string name,
                     std::chrono::milliseconds saveDelay = std::chrono::milliseconds(0));

    const std::string& name() const { return name_; }
    // Whether a saved frame was found and given to the window. One that lies off every screen (a
    // monitor unplugged since) is brought back onto a screen.
    bool restored() const { return restored_; }
    // Saves the frame now; a delayed save still due is then not made again.
    void save();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
    UserDefaults& store_;
    std::string name_;
    QTimer* delayedSave_ = nullptr;
    bool restored_ = false;
};
