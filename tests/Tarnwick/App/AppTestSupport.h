#pragma once
// What the tests' sessions get from the application, made as the application makes it: a
// notification centre of their own and an update manager on the application's environment, over
// the settings store and holder of the shared assets the test gives. The tests of the application
// itself use the program's own objects, as the application does.

#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Accounts/CharacterDb.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Session/TWGameSession.h"
#include "Tarnwick/Updates/UpdateManager.h"

#include <memory>

namespace apptest {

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
    environment.defaults = &UserDefaults::standard();
    environment.appSession = &TWAppSession::shared();
    environment.characterDb = [] { return CharacterDb::shared(); };
    environment.updateManager =
        applicationUpdateManager(environment.notificationCenter, *environment.defaults, *environment.appSession);
    return environment;
}

}  // namespace apptest
