#pragma once
// What the tests' sessions get from the application, made as the application makes it: a
// notification centre of their own and an update manager on the application's environment, over
// the settings store and holder of the shared assets the test gives. The tests of the application
// itself run on one set of program objects, made as the program makes its own: a settings store
// on the test's settings file with the application's registered defaults, a holder of the shared
// assets and a character database in the test's data folder.

#include "Platform/Core/NeverDestroyed.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Accounts/ApplicationSupportFolder.h"
#include "Tarnwick/Accounts/CharacterDb.h"
#include "Tarnwick/App/ProgramObjects.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Login/LoginDefaults.h"
#include "Tarnwick/Login/SecretStore.h"
#include "Tarnwick/Window/RenderBackendRegistry.h"
#include "Tarnwick/Session/TWGameSession.h"
#include "Tarnwick/Updates/UpdateManager.h"

#include <memory>

namespace apptest {

// The test program's objects, made on first use (after the test environment chose the settings
// and data folders) and, like the program's, never destroyed: blocks still queued may reach them.
inline ProgramObjects programObjects() {
    static NeverDestroyed<UserDefaults> defaults(UserDefaults::standardPath());
    [[maybe_unused]] static const bool registered = [] {
        AppDefaults(*defaults).registerAppDefaults();
        registerLoginDefaults(*defaults);
        return true;
    }();
    static NeverDestroyed<TWAppSession> appSession;
    static NeverDestroyed<std::shared_ptr<CharacterDb>> database(
        CharacterDb::openRecovering(applicationSupportFolder()));
    return {*defaults, *appSession, [] { return *database; }, RenderBackendRegistry::makeBuiltIn(), makeLibsecretStore()};
}

// The same with the test's own holder of the shared assets.
inline ProgramObjects programObjects(TWAppSession& appSession) {
    const ProgramObjects objects = programObjects();
    return {objects.defaults, appSession, objects.characterDb, objects.renderBackends, objects.secretStore};
}

// The update manager the application makes, posting on `center`.
inline std::shared_ptr<UpdateManager> applicationUpdateManager(std::shared_ptr<NotificationCenter> center,
                                                               UserDefaults& defaults, TWAppSession& appSession) {
    UpdateManager::Environment environment;
    environment.files = UpdateEnvironment::standard(defaults, std::move(center));
    environment.appSession = &appSession;
    return UpdateManager::create(std::move(environment));
}

// A session environment on the program's own objects, as the application gives its sessions.
inline GameSessionEnvironment applicationEnvironment() {
    GameSessionEnvironment environment;
    environment.notificationCenter = std::make_shared<NotificationCenter>();
    const ProgramObjects objects = programObjects();
    environment.defaults = &objects.defaults;
    environment.appSession = &objects.appSession;
    environment.characterDb = objects.characterDb;
    environment.updateManager =
        applicationUpdateManager(environment.notificationCenter, *environment.defaults, *environment.appSession);
    return environment;
}

}  // namespace apptest
