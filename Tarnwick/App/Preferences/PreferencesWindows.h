#pragma once
// The application's one preferences window, image debug window and transfer wizard, made when
// first shown and kept for the rest of the process.

#include "Tarnwick/App/Preferences/PreferencesServices.h"

#include <QPointer>

class ImageDebugWindowController;
class TWAssets;
class TWImageFile;
class TWPrefsWindowController;
class TransferWizardWindowController;

class PreferencesWindows {
public:
    explicit PreferencesWindows(PreferencesServices services) : services_(std::move(services)) {}
    ~PreferencesWindows();

    PreferencesServices& services() { return services_; }

    TWPrefsWindowController* showPreferences();
    // Shows the image debug window with the shared assets' image file. While the data files are
    // not loaded yet, the window comes up once they are (and none is returned now).
    ImageDebugWindowController* showImageDebug();
    TransferWizardWindowController* showTransferWizard();
    // New data files: an image debug window already made shows the new image file.
    void imageFileChanged(std::shared_ptr<TWImageFile> file);

private:
    ImageDebugWindowController* showImageDebug(const std::shared_ptr<TWAssets>& assets);

    PreferencesServices services_;
    // Held weakly by the wait for the assets, which may end after these windows are gone.
    std::shared_ptr<PreferencesWindows*> self_ = std::make_shared<PreferencesWindows*>(this);
    bool waitingForAssets_ = false;
    QPointer<TWPrefsWindowController> preferences_;
    QPointer<ImageDebugWindowController> imageDebug_;
    QPointer<TransferWizardWindowController> transferWizard_;
};
