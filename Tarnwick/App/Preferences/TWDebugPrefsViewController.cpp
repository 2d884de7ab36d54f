/*
 * Shows two packet loss sliders and a renderer switch, loaded from the store once, when the pane
 * is built. After that, data flows one way: a slider move updates its label and is stored at once.
 * Percentages pass through the same clamp when loaded and when stored, so the pane neither shows
 * nor writes a value outside 0 to 99.
 */
#include "Tarnwick/App/Preferences/TWDebugPrefsViewController.h"

#include "Tarnwick/Core/AppDefaults.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>

#include <algorithm>

namespace {

QString percentText(long long n) { return QString::number(n) + QStringLiteral("%"); }

// The upper end is 99, so total loss cannot be chosen. A stored 150 shows as 99 and a stored -5 as
// 0.
long long clampPercentage(long long value) { return std::clamp<long long>(value, 0, 99); }

}  // namespace

TWDebugPrefsViewController::TWDebugPrefsViewController(UserDefaults& store, QWidget* parent)
    : QWidget(parent), store_(&store) {
    auto makeSlider = [] {
        auto* slider = new QSlider(Qt::Horizontal);
        slider->setRange(0, 99);
        return slider;
    };
    incomingSlider = makeSlider();
    outgoingSlider = makeSlider();
    incomingLabel = new QLabel;
    outgoingLabel = new QLabel;
    prototypeRenderer = new QCheckBox(tr("Use the GPU renderer for new game views"));

    auto* form = new QFormLayout(this);
    auto pair = [](QSlider* slider, QLabel* label) {
        auto* box = new QWidget;
        auto* layout = new QHBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(slider);
        layout->addWidget(label);
        return box;
    };
    form->addRow(tr("Incoming packet loss:"), pair(incomingSlider, incomingLabel));
    form->addRow(tr("Outgoing packet loss:"), pair(outgoingSlider, outgoingLabel));
    form->addRow(prototypeRenderer);

    // The stored values are loaded before the signals are connected, so a value that had to be
    // clamped for display is not written back until the user moves the slider.
    settingUp_ = true;
    AppDefaults defaults(*store_);
    const long long incoming = clampPercentage(defaults.incomingPacketLossPercentage.get());
    incomingLabel->setText(percentText(incoming));
    incomingSlider->setValue(int(incoming));
    const long long outgoing = clampPercentage(defaults.outgoingPacketLossPercentage.get());
    outgoingLabel->setText(percentText(outgoing));
    outgoingSlider->setValue(int(outgoing));
    prototypeRenderer->setChecked(defaults.usePrototypeRenderer.get());
    settingUp_ = false;

    // With Qt's default tracking this fires for each step of a drag, so the setting follows the
    // handle and does not wait for its release.
    connect(incomingSlider, &QSlider::valueChanged, this, [this] {
        if (!settingUp_) incomingSliderChanged();
    });
    connect(outgoingSlider, &QSlider::valueChanged, this, [this] {
        if (!settingUp_) outgoingSliderChanged();
    });
    connect(prototypeRenderer, &QCheckBox::clicked, this, [this] { prototypeRendererChanged(); });
}

void TWDebugPrefsViewController::incomingSliderChanged() {
    const long long n = clampPercentage(incomingSlider->value());
    incomingLabel->setText(percentText(n));
    AppDefaults(*store_).incomingPacketLossPercentage.set(n);
}

void TWDebugPrefsViewController::outgoingSliderChanged() {
    const long long n = clampPercentage(outgoingSlider->value());
    outgoingLabel->setText(percentText(n));
    AppDefaults(*store_).outgoingPacketLossPercentage.set(n);
}

// Flips the stored value rather than copying the box, then sets the box to the result. If the
// setting was turned on elsewhere while the box still showed off, a click stores off and the box
// ends up off as well.
void TWDebugPrefsViewController::prototypeRendererChanged() {
    AppDefaults defaults(*store_);
    const bool now = !defaults.usePrototypeRenderer.get();
    defaults.usePrototypeRenderer.set(now);
    prototypeRenderer->setChecked(now);
}
