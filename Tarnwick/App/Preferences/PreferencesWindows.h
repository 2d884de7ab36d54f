#pragma once
// The application's one preferences window, image debug window and transfer wizard, made when
// first shown and kept for the rest of the process.

#include "Tarnwick/App/Preferences/PreferencesServices.h"

#include <QPointer>

class ImageDebugWindowController;
class TWImageFile;
class TWPrefsWindowController;
class TransferWizardWindowController;

class PreferencesWindows {
public:
    explicit PreferencesWindows(PreferencesServices services) : services_(std::move(services)) {}
    ~PreferencesWindows();

    PreferencesServices& services() { return services_; }

    TWPrefsWindowController* showPreferences();
    // Shows the image debug window once the shared assets are loaded; until then it does nothing.
    ImageDebugWindowController* showImageDebug();
    TransferWizardWindowController* showTransferWizard();
    // New data files: an image debug window already made shows the new image file.
    void imageFileChanged(std::shared_ptr<TWImageFile> file);

private:
    PreferencesServices services_;
    QPointer<TWPrefsWindowController> preferences_;
    QPointer<ImageDebugWindowController> imageDebug_;
    QPointer<TransferWizardWindowController> transferWizard_;
};
