#pragma once
// What the tests' sessions get from the application, made as the application makes it: a
// notification centre of their own and an update manager on the standard environment.

#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Session/TWGameSession.h"
#include "Tarnwick/Updates/UpdateManager.h"

#include <memory>

namespace apptest {

// The update manager the application makes, posting on `center`.
inline std::shared_ptr<UpdateManager> applicationUpdateManager(std::shared_ptr<NotificationCenter> center) {
    UpdateManager::Environment environment;
    environment.files = UpdateEnvironment::standard(std::move(center));
    return UpdateManager::create(std::move(environment));
}

inline GameSessionEnvironment applicationEnvironment() {
    GameSessionEnvironment environment;
    environment.notificationCenter = std::make_shared<NotificationCenter>();
    environment.updateManager = applicationUpdateManager(environment.notificationCenter);
    return environment;
}

}  // namespace apptest
