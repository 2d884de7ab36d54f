#pragma once
// The general preferences pane: click mode, macro folder and reload, text logs, sound and music
// with their volumes and demos, sidebar text size, lighting (and the switch to the GPU renderer),
// scaling, speech bubbles, cursor, name tags and the macro engine.
//
// The pane keeps no setting of its own: every control writes its settings key at once, and the
// pane re-reads every key (`refresh`) whenever the store changes, whoever changed it. What follows
// a setting in the running program (renderer, volumes, macros) observes the key itself.

#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/App/Preferences/PreferencesServices.h"

#include <QWidget>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

inline constexpr const char* kGLRendererTitle = "Experimental OpenGL Renderer";
inline constexpr const char* kGLRendererWarning =
    "The OpenGL renderer is an incomplete prototype.  It lacks features and probably contains bugs.  You have been "
    "warned.";
inline constexpr const char* kIntenseLightingDescription =
    "Intense lighting is experimental and may cause trouble on slower computers.";
inline constexpr const char* kHighContrastDescription =
    "High contrast mode may be more accessible to players with visual deficits.";
inline constexpr const char* kReloadMacrosNotification = "ReloadMacros";

class TWPrefsViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr int sliderMaximum = 100;

    explicit TWPrefsViewController(PreferencesServices services, QWidget* parent = nullptr);
    ~TWPrefsViewController() override;

    // Re-reads every setting into the controls.
    void refresh();

    // The actions, one per control (tests call them as the controls do).
    void changeMovement(QAbstractButton* sender);
    void chooseMacros();
    void reloadMacros();
    void toggleTimestamps();
    void toggleSaveTextLogs();
    void chooseTextLogs();
    void toggleSaveTextLogsForMovies();
    void toggleSoundEnabled();
    void setSoundVolume();
    void demoSoundVolume();
    void toggleBardEnabled();
    void setBardVolume();
    void demoBardVolume();
    void changeSidebarText();
    void changeLighting();
    void changeScaling();
    void changeCursorImage();
    void toggleTranslucentBubbles();
    void toggleOpaqueSpecialBubbles();
    void toggleCursorAnimation();
    void toggleHideNameTags();
    void toggleBytecodeEngine();

    // Controls, named as the settings they show.
    QRadioButton* clickHoldRadio = nullptr;
    QRadioButton* clickToggleRadio = nullptr;
    QLineEdit* macroPath = nullptr;
    QPushButton* chooseMacrosButton = nullptr;
    QPushButton* reloadButton = nullptr;
    QCheckBox* timestampsCheckbox = nullptr;
    QCheckBox* saveLogsCheckbox = nullptr;
    QCheckBox* saveLogsForMoviesCheckbox = nullptr;
    QLineEdit* logPath = nullptr;
    QPushButton* chooseLogButton = nullptr;
    QSlider* soundVolumeSlider = nullptr;
    QPushButton* demoSoundVolumeButton = nullptr;
    QSlider* bardVolumeSlider = nullptr;
    QPushButton* demoBardVolumeButton = nullptr;
    QComboBox* sidebarTextDropdown = nullptr;
    QComboBox* lightingModeDropdown = nullptr;
    QLabel* lightingDescription = nullptr;
    QComboBox* scalingModeDropdown = nullptr;
    QLabel* scalingDescription = nullptr;
    QCheckBox* translucentBubblesCheckbox = nullptr;
    QCheckBox* opaqueSpecialBubblesCheckbox = nullptr;
    QComboBox* cursorSelector = nullptr;
    QCheckBox* animateCursorCheckbox = nullptr;
    QCheckBox* hideNameTagsCheckbox = nullptr;
    QCheckBox* enableSoundCheckbox = nullptr;
    QCheckBox* enableMusicCheckbox = nullptr;
    QCheckBox* bytecodeEngineCheckbox = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Gives each shown description the height its wrapped lines take at its width: a window does
    // not grow for wrapped text by itself, and a description shown later would be clipped.
    void fitDescriptions();
    void build();
    void refreshHelperRow(QCheckBox* enabledBox, QSlider* slider, QPushButton* demo, bool enabled, double volume);

    PreferencesServices services_;
    UserDefaults* store_;
    DefaultsObservation observer_;
    bool refreshing_ = false;
};

// Selects the item of `box` titled `title`; a box without such an item keeps its selection.
void selectItemTitled(QComboBox* box, const QString& title);
