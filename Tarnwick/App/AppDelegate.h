#pragma once
// Application start-up and shutdown: logging, the registered settings, the key monitor that
// hands Ctrl-Q to the quit confirmation while a session plays, the update check, the first game
// session's main window and the macro-folder check. At quit the pending label changes are saved.

#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Session/GameSessionManager.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

class QKeyEvent;
class HelperClients;
class MusicClientStarter;
class PreferencesWindows;
class QuitConfirmationWindowController;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Where sessions come from; none: a manager whose sessions get real main windows.
        std::shared_ptr<GameSessionManager> manager;
        // Whether the update check and the first session start (off for tests of the monitor).
        bool startSessions = true;
    };
    AppDelegate();
    explicit AppDelegate(Options options);
    ~AppDelegate() override;

    // True when "XCTestConfigurationFilePath" or "XCODE_RUNNING_FOR_PREVIEWS" is set at all.
    static bool runningUnderTests();
    // The start-up, in its fixed order. Does nothing under test runners.
    void startUp();
    // At termination: marks the process as terminating and writes what is pending.
    void applicationWillTerminate();

    const std::shared_ptr<GameSessionManager>& manager() const { return manager_; }
    // The helper clients every session of the windowed manager reaches; made at start-up.
    const std::shared_ptr<HelperClients>& helpers() const { return helpers_; }
    QuitConfirmationWindowController* quitConfirmation();
    // The preferences window, the image debug window and the transfer wizard.
    PreferencesWindows& preferencesWindows();
    // Whether some session plays live (logged in, no movie).
    bool someSessionPlaysLive() const;
    // The key monitor: true when the event was used up.
    bool handleKeyDown(QObject* watched, QEvent* event);
    // Offers a key press in a session's window to that session (its keystroke macros and key
    // handling); true when the key was taken.
    bool routeKeyToSession(QObject* watched, QKeyEvent& key);
    // The text posted for a macro folder that is missing or a file; none when it is fine or unset.
    static std::optional<std::string> macroFolderProblem(UserDefaults& defaults);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void checkMacroFolder();
    // The sound client, made once the shared assets exist, and the settings it follows.
    void startSoundClient();

    Options options_;
    std::shared_ptr<GameSessionManager> manager_;
    const QKeyEvent* lastRoutedKey_ = nullptr;
    std::uint64_t lastRoutedKeyTime_ = 0;
    std::shared_ptr<HelperClients> helpers_;
    std::vector<DefaultsObservation> soundSettingObservations_;
    std::unique_ptr<MusicClientStarter> musicStarter_;  // released before the helper clients
    QuitConfirmationWindowController* quitConfirmation_ = nullptr;
    std::unique_ptr<PreferencesWindows> preferencesWindows_;
    bool started_ = false;
};
