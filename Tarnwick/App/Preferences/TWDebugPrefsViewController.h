#pragma once
// The debug preferences pane: simulated packet loss each way, and the GPU renderer switch. It
// only reads and writes settings; live connections and play fields follow the keys through their
// own observers.

#include "Platform/UserDefaults/UserDefaults.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QSlider;

class TWDebugPrefsViewController : public QWidget {
    Q_OBJECT
public:
    explicit TWDebugPrefsViewController(UserDefaults& store, QWidget* parent = nullptr);

    void incomingSliderChanged();
    void outgoingSliderChanged();
    void prototypeRendererChanged();

    QSlider* incomingSlider = nullptr;
    QLabel* incomingLabel = nullptr;
    QLabel* outgoingLabel = nullptr;
    QSlider* outgoingSlider = nullptr;
    QCheckBox* prototypeRenderer = nullptr;

private:
    UserDefaults* store_;
    bool settingUp_ = false;
};
