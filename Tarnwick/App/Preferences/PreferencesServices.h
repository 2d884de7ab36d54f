#pragma once
// What the preferences window, the image debug window and the transfer wizard reach outside
// themselves: the settings store, the two helper demos, the saved passwords, the folder and file
// choosers, and the shared assets. The application fills it in; tests hand in fakes.
//
// Nothing here waits on the GUI thread: the choosers are window-modal dialogs that answer through
// a callback, the keychain and the helpers are asked on worker queues and answer on the main queue.

#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Core/FolderBookmark.h"

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CharacterDb;
class NotificationCenter;
class SecretStore;
class TWAssets;

struct PreferencesServices {
    // The settings store, where macro reloads are asked for and forgotten passwords told of, and
    // the character database the saved names' pictures come from: every window needs them.
    PreferencesServices(UserDefaults& store, std::shared_ptr<NotificationCenter> notificationCenter,
                        std::function<std::shared_ptr<CharacterDb>()> characterDb);

    // Runs a folder chooser as a sheet on `parent`; `done` runs on the main thread once the user
    // confirms or cancels.
    using FolderChooserAsync = std::function<void(QWidget* parent, const FolderChooserRequest& request,
                                                  std::function<void(FolderChooserResult)> done)>;
    // Asks where to save a file of the given suffix ("png"); `done` gets the chosen path, or
    // nothing when the user cancelled.
    using SavePanelAsync = std::function<void(QWidget* parent, const std::string& suffix,
                                              std::function<void(std::optional<std::filesystem::path>)> done)>;
    std::shared_ptr<NotificationCenter> notificationCenter;

    // The sound demo (sound 1 for session -1); empty while there is no sound helper client.
    std::function<void()> playSoundDemo;
    // The music demo: stops and plays the demo tune for session -1. The music client hands both
    // on without waiting and shows the helper's answers (or that it did not answer within 4 s)
    // in the sidebar. Empty while there is no music helper client.
    std::function<void()> playMusicDemo;

    // Where the saved passwords live (the program's one store); the password manager needs it.
    std::shared_ptr<SecretStore> secretStore;

    // The shared assets of the application (image data file, image cache); may answer none while
    // the data files are not loaded.
    std::function<std::shared_ptr<TWAssets>()> assets;
    // Calls `ready` once with the shared assets as soon as they are present (at once when they
    // already are), on any thread; empty: nothing waits for them.
    std::function<void(std::function<void(std::shared_ptr<TWAssets>)> ready)> whenAssetsReady;
    std::function<std::shared_ptr<CharacterDb>()> characterDb;

    FolderChooserAsync chooseFolder;    // empty: a QFileDialog
    SavePanelAsync chooseSaveLocation;  // empty: a QFileDialog

    UserDefaults& store() const { return *store_; }
    NotificationCenter& center() const { return *notificationCenter; }

    // The defaults for the empty members: window-modal Qt file dialogs.
    static void qtFolderChooser(QWidget* parent, const FolderChooserRequest& request,
                                std::function<void(FolderChooserResult)> done);
    static void qtSavePanel(QWidget* parent, const std::string& suffix,
                            std::function<void(std::optional<std::filesystem::path>)> done);
    // The folder chooser the application installs for re-importing a folder setting of an earlier
    // form (setFolderChooser): the same dialog, application-modal, with the request's message. It
    // may be asked from any thread and never waits: the dialog opens on the main thread, and
    // `done` runs there once the user has answered.
    static void modalFolderChooser(const FolderChooserRequest& request, std::function<void(FolderChooserResult)> done);

private:
    UserDefaults* store_;
};

// Shows the folder chooser for the folder stored under `key` (the macro or the text-log folder),
// starting at the stored folder; on a confirmed choice stores it (none removes the key) and runs
// `completion`. A cancel stores nothing and runs nothing.
void chooseFolderForKey(const PreferencesServices& services, QWidget* parent, const std::string& key,
                        std::function<void()> completion);
