#include "Tarnwick/App/Preferences/PreferencesWindows.h"

#include "Tarnwick/App/Preferences/ImageDebugWindowController.h"
#include "Tarnwick/App/Preferences/TWPrefsWindowController.h"
#include "Tarnwick/App/Preferences/TransferWizardWindowController.h"
#include "Tarnwick/Assets/TWAssets.h"

PreferencesWindows::~PreferencesWindows() {
    delete preferences_.data();
    delete imageDebug_.data();
    delete transferWizard_.data();
}

TWPrefsWindowController* PreferencesWindows::showPreferences() {
    if (!preferences_) preferences_ = new TWPrefsWindowController(services_);
    preferences_->showWindow();
    return preferences_;
}

ImageDebugWindowController* PreferencesWindows::showImageDebug() {
    auto assets = services_.assets ? services_.assets() : nullptr;
    if (!assets) return nullptr;
    if (!imageDebug_) imageDebug_ = new ImageDebugWindowController(services_);
    imageDebug_->showWindow(assets->imageFile());
    return imageDebug_;
}

void PreferencesWindows::imageFileChanged(std::shared_ptr<TWImageFile> file) {
    if (imageDebug_) imageDebug_->controller->setRepresentedObject(std::move(file));
}

TransferWizardWindowController* PreferencesWindows::showTransferWizard() {
    if (!transferWizard_) transferWizard_ = new TransferWizardWindowController(services_);
    transferWizard_->showWindow();
    return transferWizard_;
}
