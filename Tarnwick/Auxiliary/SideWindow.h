#pragma once
// The top-level window of a session's side window (text log, inventory, players): titled
// "<Name>" for session 1 and "<Name> (#<id>)" for the others, and remembering its frame in the
// settings under "<FrameName>_<id>". Closing it only hides it.

#include <QWidget>

#include <cstdint>
#include <string>

class SavedWindowFrame;
class UserDefaults;

class SideWindow : public QWidget {
    Q_OBJECT
public:
    SideWindow(const QString& name, const std::string& frameName, int sessionId, UserDefaults& store);

    static QString titleFor(const QString& name, int sessionId);
    const std::string& frameSaveName() const;

    // Shows the window without taking the focus from the key window and puts it below
    // `mainWindow` (when given), which is raised again.
    void orderBehind(QWidget* mainWindow);
    // Shows (also from the minimized state), raises and activates the window.
    void showAndActivate();
    // Grows each time the window becomes active: the most recently active window is the front-most.
    std::uint64_t activationOrder() const { return activationOrder_; }

protected:
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    SavedWindowFrame* frame_;
    std::uint64_t activationOrder_ = 0;
};
