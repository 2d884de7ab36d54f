/*
 * Builds a form of game preferences and keeps its widgets in step with a settings store, which
 * holds the choices; the widgets only mirror it. A user action runs a small handler that writes to
 * the store, asks for a folder or posts a request, and refresh() then reads the store back into
 * the widgets. Some handlers call refresh() themselves, while others leave it to the store's
 * change observer, which queues it on the main thread. The refreshing_ flag marks the time in
 * which widgets are moved by code, so that the sliders don't write rounded values back. build()
 * has to run before the first refresh(), which touches the widgets it makes.
 */
#include "Tarnwick/App/Preferences/TWPrefsViewController.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Core/DisplayModes.h"
#include "Tarnwick/Login/KeyringHelper.h"
#include "Tarnwick/Session/SessionEvents.h"
#include "Tarnwick/Session/TWGameSession.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace {

// A partially checked box counts as off.
bool isOn(const QCheckBox* box) { return box->checkState() == Qt::Checked; }

QCheckBox* checkBox(const char* title) { return new QCheckBox(QString::fromUtf8(title)); }

// The titles are deliberately plain, not passed through tr(): the handlers and selectItemTitled()
// compare the shown text with stored values, so a translated title would no longer match.
QComboBox* popUp(std::initializer_list<const char*> titles) {
    auto* box = new QComboBox;
    for (const char* title : titles) box->addItem(QString::fromUtf8(title));
    return box;
}

// The scaling pop-up's titles and the mode each stands for. The mode that draws at the screen's
// full pixel density is stored as "Retina", the other desktop's name for such a screen; the
// player reads it as this desktop names one.
struct ScalingTitle {
    const char* title;
    ScalingMode mode;
};
// build() names the three entries by index when it fills the pop-up. A fourth added here must be
// added there too, or its mode could be stored but not selected in the pop-up.
constexpr ScalingTitle scalingTitles[] = {
    {"HiDPI", ScalingMode::retina}, {"Smooth", ScalingMode::smooth}, {"Jagged", ScalingMode::jagged}};

const char* scalingTitle(ScalingMode mode) {
    for (const auto& row : scalingTitles)
        if (row.mode == mode) return row.title;
    // Reached for a mode that has no entry in the table, so that the pop-up still gets a title it
    // contains.
    return "Smooth";
}

// The mode of a title; none chosen, or a title of no mode, is "Smooth".
ScalingMode scalingModeTitled(const QString& title) {
    for (const auto& row : scalingTitles)
        if (title == QLatin1String(row.title)) return row.mode;
    return ScalingMode::smooth;
}

// The range starts at 0 and stored volumes run from 0.0 to 1.0, so a position divided by the
// maximum gives the volume. The maximum must stay above zero, since the volume setters divide by
// it.
QSlider* makeVolumeSlider() {
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, TWPrefsViewController::sliderMaximum);
    return slider;
}

// The layout makes the given widgets children of the container, which owns them from then on. The
// margins are zero so that a grouped line aligns with form lines that hold a single widget.
QWidget* row(std::initializer_list<QWidget*> widgets) {
    auto* container = new QWidget;
    auto* layout = new QHBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* widget : widgets) layout->addWidget(widget);
    return container;
}

}  // namespace

// findText() gives -1 for a title the box lacks; the selection then stays as it was instead of
// being cleared.
void selectItemTitled(QComboBox* box, const QString& title) {
    const int index = box->findText(title, Qt::MatchExactly);
    if (index >= 0) box->setCurrentIndex(index);
}

// store_ points into the moved-to services_ member, not the emptied parameter, so services_ has to
// be declared before store_ in the class.
TWPrefsViewController::TWPrefsViewController(PreferencesServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), store_(&services_.store()) {
    build();
    refresh();
    // Every change of the store refreshes the pane; a change made on another thread is shown on
    // the main thread, and one that arrives after the pane is gone does nothing.
    QPointer<TWPrefsViewController> self(this);
    // Changes written by this pane's own handlers come back this way too, which is why several
    // handlers store a value without calling refresh().
    observer_ = store_->addChangeObserver([self](const std::string&) {
        DispatchQueue::main()->async([self] {
            if (self && !self->refreshing_) self->refresh();
        });
    });
}

// A refresh queued before this point still runs later, but finds its guarded pointer null and does
// nothing.
TWPrefsViewController::~TWPrefsViewController() { observer_.invalidate(); }

void TWPrefsViewController::build() {
    clickHoldRadio = new QRadioButton(tr("Hold the mouse button to move"));
    clickToggleRadio = new QRadioButton(tr("Click to start and stop moving"));
    macroPath = new QLineEdit;
    macroPath->setReadOnly(true);
    chooseMacrosButton = new QPushButton(tr("Choose…"));
    reloadButton = new QPushButton(tr("Reload Macros"));
    timestampsCheckbox = checkBox("Timestamps in text logs");
    saveLogsCheckbox = checkBox("Save text logs");
    saveLogsForMoviesCheckbox = checkBox("Save text logs for movies");
    logPath = new QLineEdit;
    logPath->setReadOnly(true);
    chooseLogButton = new QPushButton(tr("Choose…"));
    enableSoundCheckbox = checkBox("Sound");
    soundVolumeSlider = makeVolumeSlider();
    demoSoundVolumeButton = new QPushButton(tr("Play"));
    enableMusicCheckbox = checkBox("Music");
    bardVolumeSlider = makeVolumeSlider();
    demoBardVolumeButton = new QPushButton(tr("Play"));
    sidebarTextDropdown = popUp({"Small", "Medium", "Large"});
    lightingModeDropdown = popUp({"Intense", "Normal", "Reduced", "Disabled", "High Contrast", kGLRendererTitle});
    lightingDescription = new QLabel;
    lightingDescription->setWordWrap(true);
    lightingDescription->setTextFormat(Qt::PlainText);
    scalingModeDropdown = popUp({scalingTitles[0].title, scalingTitles[1].title, scalingTitles[2].title});
    scalingDescription = new QLabel(tr("Draws the game at the screen's full pixel density."));
    scalingDescription->setWordWrap(true);
    translucentBubblesCheckbox = checkBox("Translucent speech bubbles");
    opaqueSpecialBubblesCheckbox = checkBox("Keep special bubbles opaque");
    cursorSelector = popUp({"Standard", "Classic"});
    animateCursorCheckbox = checkBox("Animate the cursor");
    hideNameTagsCheckbox = checkBox("Hide name tags automatically");
    bytecodeEngineCheckbox = checkBox("Use the byte-code macro engine");

    auto* form = new QFormLayout;
    // Both radio buttons go straight into the form and so end up with the pane as their common
    // parent. Qt makes radio buttons exclude each other only among siblings: wrapping one of them
    // in row() would let both be on at once.
    form->addRow(tr("Movement:"), clickHoldRadio);
    // An empty label keeps the widget in the field column, under the one above it; addRow() with a
    // widget alone, as for the macro engine box, spans both columns.
    form->addRow(QString(), clickToggleRadio);
    form->addRow(tr("Macros:"), row({macroPath, chooseMacrosButton, reloadButton}));
    form->addRow(bytecodeEngineCheckbox);
    form->addRow(tr("Text logs:"), row({saveLogsCheckbox, logPath, chooseLogButton}));
    form->addRow(QString(), row({timestampsCheckbox, saveLogsForMoviesCheckbox}));
    form->addRow(tr("Sound:"), row({enableSoundCheckbox, soundVolumeSlider, demoSoundVolumeButton}));
    form->addRow(tr("Music:"), row({enableMusicCheckbox, bardVolumeSlider, demoBardVolumeButton}));
    form->addRow(tr("Sidebar text:"), sidebarTextDropdown);
    form->addRow(tr("Lighting:"), lightingModeDropdown);
    form->addRow(QString(), lightingDescription);
    form->addRow(tr("Scaling:"), scalingModeDropdown);
    form->addRow(QString(), scalingDescription);
    form->addRow(tr("Bubbles:"), row({translucentBubblesCheckbox, opaqueSpecialBubblesCheckbox}));
    form->addRow(tr("Cursor:"), row({cursorSelector, animateCursorCheckbox}));
    form->addRow(tr("Name tags:"), hideNameTagsCheckbox);
    auto* overall = new QVBoxLayout(this);
    // The form has no parent widget until here. Adding it to the pane's own layout makes the
    // widgets and row containers children of the pane, which then deletes them.
    overall->addLayout(form);

    // The buttons use clicked and the pop-ups activated because neither is sent when refresh()
    // calls setChecked() or setCurrentIndex(). With toggled or currentIndexChanged, showing a
    // setting would also store it.
    connect(clickHoldRadio, &QRadioButton::clicked, this, [this] { changeMovement(clickHoldRadio); });
    connect(clickToggleRadio, &QRadioButton::clicked, this, [this] { changeMovement(clickToggleRadio); });
    connect(chooseMacrosButton, &QPushButton::clicked, this, [this] { chooseMacros(); });
    connect(reloadButton, &QPushButton::clicked, this, [this] { reloadMacros(); });
    connect(timestampsCheckbox, &QCheckBox::clicked, this, [this] { toggleTimestamps(); });
    connect(saveLogsCheckbox, &QCheckBox::clicked, this, [this] { toggleSaveTextLogs(); });
    connect(chooseLogButton, &QPushButton::clicked, this, [this] { chooseTextLogs(); });
    connect(saveLogsForMoviesCheckbox, &QCheckBox::clicked, this, [this] { toggleSaveTextLogsForMovies(); });
    connect(enableSoundCheckbox, &QCheckBox::clicked, this, [this] { toggleSoundEnabled(); });
    // Sliders report valueChanged for moves made by code as well, hence the guard. Without it,
    // showing a stored 0.336 on a slider of maximum 100 would set position 34 and overwrite the
    // setting with 0.34.
    connect(soundVolumeSlider, &QSlider::valueChanged, this, [this] {
        if (!refreshing_) setSoundVolume();
    });
    connect(demoSoundVolumeButton, &QPushButton::clicked, this, [this] { demoSoundVolume(); });
    connect(enableMusicCheckbox, &QCheckBox::clicked, this, [this] { toggleBardEnabled(); });
    connect(bardVolumeSlider, &QSlider::valueChanged, this, [this] {
        if (!refreshing_) setBardVolume();
    });
    connect(demoBardVolumeButton, &QPushButton::clicked, this, [this] { demoBardVolume(); });
    connect(sidebarTextDropdown, &QComboBox::activated, this, [this] { changeSidebarText(); });
    connect(lightingModeDropdown, &QComboBox::activated, this, [this] { changeLighting(); });
    connect(scalingModeDropdown, &QComboBox::activated, this, [this] { changeScaling(); });
    connect(cursorSelector, &QComboBox::activated, this, [this] { changeCursorImage(); });
    connect(translucentBubblesCheckbox, &QCheckBox::clicked, this, [this] { toggleTranslucentBubbles(); });
    connect(opaqueSpecialBubblesCheckbox, &QCheckBox::clicked, this, [this] { toggleOpaqueSpecialBubbles(); });
    connect(animateCursorCheckbox, &QCheckBox::clicked, this, [this] { toggleCursorAnimation(); });
    connect(hideNameTagsCheckbox, &QCheckBox::clicked, this, [this] { toggleHideNameTags(); });
    connect(bytecodeEngineCheckbox, &QCheckBox::clicked, this, [this] { toggleBytecodeEngine(); });
}

// Shared by the sound and music lines. The value is set before the demo button is judged, because
// the button depends on the rounded position: with a maximum of 100, a volume of 0.004 lands on 0
// and the button stays disabled even though the stored volume is above zero.
void TWPrefsViewController::refreshHelperRow(QCheckBox* enabledBox, QSlider* slider, QPushButton* demo, bool enabled,
                                             double volume) {
    enabledBox->setChecked(enabled);
    const double scaled = std::clamp(volume, 0.0, 1.0) * slider->maximum();
    // Rounding returns a slider to the position that was stored. With a maximum of 100, position
    // 29 is stored as 0.29, and 0.29 * 100 comes out just under 29 in floating point; cutting it
    // off would move the slider to 28 under the user's hand.
    slider->setValue(static_cast<int>(std::lround(scaled)));
    slider->setEnabled(enabled);
    demo->setEnabled(enabled && slider->value() > 0);
}

// A new width wraps the descriptions differently, so their heights are worked out again.
void TWPrefsViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitDescriptions();
}

// Reserves for each wrapped description the height its text needs at the current width. This
// relies on the word wrap that build() turns on for both labels, and on refresh() setting the
// texts first.
void TWPrefsViewController::fitDescriptions() {
    for (QLabel* label : {lightingDescription, scalingDescription}) {
        // Before the first layout the label has no width of its own yet: its wish stands in.
        const int width = label->width() > 0 && testAttribute(Qt::WA_WState_Visible) ? label->width()
                                                                                   : label->sizeHint().width();
        // An empty text gets height 0, so that the space once reserved for a longer description
        // isn't kept.
        const int height = label->text().isEmpty() ? 0 : label->heightForWidth(width);
        // A changed minimum height makes the layout run again, which can resize the pane and lead
        // back here; leaving an equal height alone lets that come to rest.
        if (label->minimumHeight() != height) label->setMinimumHeight(height);
    }
}

// Reads everything anew instead of looking at which key changed, so it can be called at any time
// on the main thread. It must not return early: refreshing_ would stay set, and then slider moves
// would no longer be stored and the observer would no longer refresh the pane.
void TWPrefsViewController::refresh() {
    refreshing_ = true;
    AppDefaults defaults(*store_);
    // Anything but "Toggle", including no stored value, shows as holding the button.
    const bool toggle = store_->stringForKey(DefaultsKey::clickMode).value_or("") == "Toggle";
    // Both calls are needed. Qt doesn't let the checked button of an exclusive pair be unchecked
    // directly, so it is whichever call passes true that switches the pair over.
    clickHoldRadio->setChecked(!toggle);
    clickToggleRadio->setChecked(toggle);

    timestampsCheckbox->setChecked(store_->boolForKey(DefaultsKey::textLogTimestamps));

    // Saving logs has no setting of its own here: the box is ticked exactly when a log folder is
    // stored.
    if (auto folder = defaults.textLogFolder()) {
        saveLogsCheckbox->setChecked(true);
        logPath->setText(QString::fromStdString(folder->string()));
        chooseLogButton->setEnabled(true);
        saveLogsForMoviesCheckbox->setEnabled(true);
    } else {
        saveLogsCheckbox->setChecked(false);
        logPath->clear();
        chooseLogButton->setEnabled(false);
        saveLogsForMoviesCheckbox->setEnabled(false);
    }
    // Set outside the branches, so the stored choice remains visible while the box is disabled for
    // want of a folder.
    saveLogsForMoviesCheckbox->setChecked(store_->boolForKey(DefaultsKey::textLogsForMovies));

    if (auto folder = defaults.macroFolder()) {
        macroPath->setText(QString::fromStdString(folder->string()));
        reloadButton->setEnabled(true);
    } else {
        macroPath->clear();
        reloadButton->setEnabled(false);
    }

    refreshHelperRow(enableSoundCheckbox, soundVolumeSlider, demoSoundVolumeButton, defaults.soundEnabled.get(),
                     defaults.soundVolume.get());
    refreshHelperRow(enableMusicCheckbox, bardVolumeSlider, demoBardVolumeButton, defaults.bardEnabled.get(),
                     defaults.bardVolume.get());

    // A missing or unknown size is shown as "Medium", the same fallback changeSidebarText() uses
    // when storing.
    const std::string sidebar = store_->stringForKey(DefaultsKey::sidebarTextSize).value_or("");
    selectItemTitled(sidebarTextDropdown, sidebar == "Small" || sidebar == "Large" ? QString::fromStdString(sidebar)
                                                                                   : QStringLiteral("Medium"));

    const bool prototype = defaults.usePrototypeRenderer.get();
    const LightingMode lighting = defaults.lightingMode();
    // The renderer flag takes precedence over the lighting mode, which may still hold an earlier
    // choice. Otherwise the mode's raw value is looked up as a title, so the pop-up's entries must
    // be spelled like the raw values; a mode without a matching entry would leave the previous
    // selection standing.
    selectItemTitled(lightingModeDropdown,
                     prototype ? QString::fromUtf8(kGLRendererTitle)
                               : QString::fromUtf8(rawValue(lighting).data(), qsizetype(rawValue(lighting).size())));
    // The scaling pop-up shows the stored mode ("Smooth" when none or an unknown one is stored)
    // also while the OpenGL renderer disables it.
    const ScalingMode scaling = defaults.scalingMode();
    selectItemTitled(scalingModeDropdown, QString::fromUtf8(scalingTitle(scaling)));
    if (prototype) {
        lightingDescription->setText(QString::fromUtf8(kGLRendererWarning));
        lightingDescription->setVisible(true);
        scalingModeDropdown->setEnabled(false);
        scalingDescription->setVisible(false);
    } else {
        // Only these two modes have an explanation. For the others the pointer is null, which both
        // empties and hides the label.
        const char* description = lighting == LightingMode::intense        ? kIntenseLightingDescription
                                  : lighting == LightingMode::highContrast ? kHighContrastDescription
                                                                           : nullptr;
        lightingDescription->setText(description ? QString::fromUtf8(description) : QString());
        lightingDescription->setVisible(description != nullptr);
        scalingModeDropdown->setEnabled(true);
        scalingDescription->setVisible(scaling == ScalingMode::retina);
    }

    // Has to follow the branches above, since the heights depend on the texts just set.
    fitDescriptions();

    const bool transparent = store_->boolForKey(DefaultsKey::transparentBubbles);
    translucentBubblesCheckbox->setChecked(transparent);
    opaqueSpecialBubblesCheckbox->setChecked(store_->boolForKey(DefaultsKey::opaqueSpecialBubbles));
    // Special bubbles can be exempted only when bubbles are translucent at all; the stored choice
    // is still shown while the box is disabled.
    opaqueSpecialBubblesCheckbox->setEnabled(transparent);

    animateCursorCheckbox->setChecked(defaults.animateCursor.get());
    hideNameTagsCheckbox->setChecked(store_->boolForKey(DefaultsKey::automaticallyHideNameTags));
    bytecodeEngineCheckbox->setChecked(defaults.useByteCodeMacroEngine.get());

    selectItemTitled(cursorSelector, defaults.classicCursor() ? QStringLiteral("Classic") : QStringLiteral("Standard"));
    refreshing_ = false;
}

// The button is told apart by identity, and one that is neither of the pair changes nothing.
void TWPrefsViewController::changeMovement(QAbstractButton* sender) {
    if (sender == clickHoldRadio) {
        store_->set(DefaultsKey::clickMode, "Hold");
    } else if (sender == clickToggleRadio) {
        store_->set(DefaultsKey::clickMode, "Toggle");
    } else {
        return;
    }
    refresh();
}

// The pane may be closed before the folder choice is finished, so the callback holds a guarded
// pointer and refreshes only if the pane still exists.
void TWPrefsViewController::chooseMacros() {
    QPointer<TWPrefsViewController> self(this);
    chooseFolderForKey(services_, window(), DefaultsKey::macroFolder, [self] {
        if (self) self->refresh();
    });
}

void TWPrefsViewController::reloadMacros() { services_.center().postEvent(ReloadMacrosRequest{}); }

void TWPrefsViewController::toggleTimestamps() {
    store_->set(DefaultsKey::textLogTimestamps, isOn(timestampsCheckbox));
}

// Unticking removes the stored folder itself, so ticking the box again has to ask for one. On
// ticking nothing is written here; a later refresh() sets the box according to whether a folder is
// stored.
void TWPrefsViewController::toggleSaveTextLogs() {
    if (saveLogsCheckbox->checkState() == Qt::Unchecked) {
        store_->removeObject(DefaultsKey::textLogFolder);
        refresh();
        return;
    }
    chooseTextLogs();
}

void TWPrefsViewController::chooseTextLogs() {
    QPointer<TWPrefsViewController> self(this);
    chooseFolderForKey(services_, window(), DefaultsKey::textLogFolder, [self] {
        if (self) self->refresh();
    });
}

void TWPrefsViewController::toggleSaveTextLogsForMovies() {
    store_->set(DefaultsKey::textLogsForMovies, isOn(saveLogsForMoviesCheckbox));
}

// Only stores the flag. The slider and demo button follow when the observer's queued refresh()
// runs.
void TWPrefsViewController::toggleSoundEnabled() { AppDefaults(*store_).soundEnabled.set(isOn(enableSoundCheckbox)); }

void TWPrefsViewController::setSoundVolume() {
    // The cast comes before the division: with a maximum of 100, position 25 gives 0.25, where
    // whole-number division would give 0.
    const double volume = double(soundVolumeSlider->value()) / soundVolumeSlider->maximum();
    AppDefaults(*store_).soundVolume.set(volume);
    // Updated at once instead of waiting for the queued refresh, so the button follows the slider
    // while it is dragged to or from zero.
    demoSoundVolumeButton->setEnabled(volume > 0);
}

void TWPrefsViewController::demoSoundVolume() {
    // The demo hook is optional; when it isn't set, the button does nothing.
    if (services_.playSoundDemo) services_.playSoundDemo();
}

void TWPrefsViewController::toggleBardEnabled() { AppDefaults(*store_).bardEnabled.set(isOn(enableMusicCheckbox)); }

void TWPrefsViewController::setBardVolume() {
    const double volume = double(bardVolumeSlider->value()) / bardVolumeSlider->maximum();
    AppDefaults(*store_).bardVolume.set(volume);
    demoBardVolumeButton->setEnabled(volume > 0);
}

void TWPrefsViewController::demoBardVolume() {
    // The helper's answers reach the sidebar through the music client; the pane never waits.
    if (services_.playMusicDemo) services_.playMusicDemo();
}

void TWPrefsViewController::changeSidebarText() {
    // With nothing selected, the stored size is left alone.
    if (sidebarTextDropdown->currentIndex() < 0) return;
    const std::string title = sidebarTextDropdown->currentText().toStdString();
    store_->set(DefaultsKey::sidebarTextSize, title == "Small" || title == "Large" ? title : std::string("Medium"));
    refresh();
}

// The renderer and the lighting mode share one pop-up but are stored under two settings, which
// this method keeps consistent. No selection counts as normal lighting without the prototype
// renderer.
void TWPrefsViewController::changeLighting() {
    AppDefaults defaults(*store_);
    if (lightingModeDropdown->currentIndex() < 0) {
        defaults.usePrototypeRenderer.set(false);
        defaults.setLightingMode(LightingMode::normal);
    } else if (lightingModeDropdown->currentText() == QString::fromUtf8(kGLRendererTitle)) {
        // The lighting mode is left untouched here, so it remains stored while the other renderer
        // is in use.
        defaults.usePrototypeRenderer.set(true);
    } else {
        // The mode is written before the flag is cleared, so whoever reacts to the flag already
        // finds the new mode. A title that isn't a raw value falls back to normal.
        defaults.setLightingMode(
            lightingModeFromRawValue(lightingModeDropdown->currentText().toStdString()).value_or(LightingMode::normal));
        defaults.usePrototypeRenderer.set(false);
    }
    refresh();
}

void TWPrefsViewController::changeScaling() {
    // No selection is passed on as an empty title, which matches no entry and therefore gives
    // smooth scaling.
    const ScalingMode mode =
        scalingModeTitled(scalingModeDropdown->currentIndex() < 0 ? QString() : scalingModeDropdown->currentText());
    store_->set(DefaultsKey::scalingMode, std::string(rawValue(mode)));
    refresh();
}

void TWPrefsViewController::changeCursorImage() {
    const bool classic = cursorSelector->currentIndex() >= 0 && cursorSelector->currentText() == "Classic";
    store_->set(DefaultsKey::cursorImage, classic ? "Classic" : "Standard");
}

void TWPrefsViewController::toggleTranslucentBubbles() {
    const bool on = isOn(translucentBubblesCheckbox);
    store_->set(DefaultsKey::transparentBubbles, on);
    // Enables the dependent box right away; its own stored value isn't changed, so turning
    // translucency off and on again brings the earlier choice back.
    opaqueSpecialBubblesCheckbox->setEnabled(on);
}

void TWPrefsViewController::toggleOpaqueSpecialBubbles() {
    store_->set(DefaultsKey::opaqueSpecialBubbles, isOn(opaqueSpecialBubblesCheckbox));
}

void TWPrefsViewController::toggleCursorAnimation() {
    AppDefaults(*store_).animateCursor.set(isOn(animateCursorCheckbox));
}

void TWPrefsViewController::toggleHideNameTags() {
    store_->set(DefaultsKey::automaticallyHideNameTags, isOn(hideNameTagsCheckbox));
}

// The setting is stored before the reload is requested, so that a receiver reading it while
// handling the request finds the newly chosen engine. In the other order the macros could be
// loaded once more with the previous one.
void TWPrefsViewController::toggleBytecodeEngine() {
    AppDefaults(*store_).useByteCodeMacroEngine.set(isOn(bytecodeEngineCheckbox));
    services_.center().postEvent(ReloadMacrosRequest{});
}
