/*
 * Creates each of the three windows on first demand and hands back the same one afterwards; a
 * window destroyed meanwhile leaves a null pointer and is made anew. The image debug window also
 * needs the shared assets, so its request may be parked until they arrive and then finished on the
 * main queue.
 */
#include "Tarnwick/App/Preferences/PreferencesWindows.h"

#include "Tarnwick/App/Preferences/ImageDebugWindowController.h"
#include "Tarnwick/App/Preferences/TWPrefsWindowController.h"
#include "Tarnwick/App/Preferences/TransferWizardWindowController.h"
#include "Tarnwick/Assets/TWAssets.h"

#include "Platform/Dispatch/Dispatch.h"

// A window already destroyed elsewhere has left its pointer null, and deleting null does nothing.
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
    if (auto assets = services_.assets ? services_.assets() : nullptr) return showImageDebug(assets);
    // Not loaded yet: one listener shows the window when they arrive, however often the item was
    // chosen meanwhile.
    if (waitingForAssets_ || !services_.whenAssetsReady) return nullptr;
    waitingForAssets_ = true;
    std::weak_ptr<PreferencesWindows*> weak = self_;
    services_.whenAssetsReady([weak](std::shared_ptr<TWAssets> assets) {
        // The assets may be announced on any thread, while the flag and the widgets belong to the
        // main one. The weak handle is locked only there, so an answer that outlives this object
        // is dropped.
        DispatchQueue::main()->async([weak, assets = std::move(assets)] {
            auto self = weak.lock();
            if (!self) return;
            (*self)->waitingForAssets_ = false;
            // Without assets the flag is already cleared, so choosing the item again starts a new
            // wait.
            if (assets) (*self)->showImageDebug(assets);
        });
    });
    return nullptr;
}

ImageDebugWindowController* PreferencesWindows::showImageDebug(const std::shared_ptr<TWAssets>& assets) {
    if (!imageDebug_) imageDebug_ = new ImageDebugWindowController(services_);
    imageDebug_->showWindow(assets->imageFile());
    return imageDebug_;
}

// Without an image debug window there is nothing to update: one made later asks for the current
// file when shown.
void PreferencesWindows::imageFileChanged(std::shared_ptr<TWImageFile> file) {
    if (imageDebug_) imageDebug_->controller->setRepresentedObject(std::move(file));
}

TransferWizardWindowController* PreferencesWindows::showTransferWizard() {
    if (!transferWizard_) transferWizard_ = new TransferWizardWindowController(services_);
    transferWizard_->showWindow();
    return transferWizard_;
}
