#pragma once
// What a live session with the program's side windows needs around it in a test: a temporary
// folder with the settings (the application's defaults) and the label lists, the holder of the
// shared assets and an update manager on them, and the session's environment against the
// loopback game server.

// Project headers first: Qt's `emit` keyword macro must not precede the logging header.
#include "Tarnwick/Auxiliary/SessionSideWindows.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "tests/Tarnwick/Session/SessionTestSupport.h"

#include <memory>

class LiveSideWindowsSetting {
protected:
    LiveSideWindowsSetting() { AppDefaults(store).registerAppDefaults(); }

    // A session against `server` that keeps its characters in `database`.
    GameSessionEnvironment environment(const Loopback::LoopbackServer& server, std::shared_ptr<CharacterDb> database) {
        GameSessionEnvironment env;
        env.updateManager = updateManager;
        env.appSession = &appSession;
        env.defaults = &store;
        env.notificationCenter = center;
        env.connectionOptions = [address = server.address()] {
            return sessiontest::loopbackConnectionOptions(address);
        };
        env.makeSideWindows = SessionSideWindows::factory(SideWindowEnvironment{.store = &store});
        env.makeLabelListLoader = sessiontest::labelListLoadersIn(folder.path() / "labels");
        env.characterDb = [db = std::move(database)] { return db; };
        return env;
    }

    TempFolder folder;
    UserDefaults store{folder.path() / "UserDefaults.json"};
    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    TWAppSession appSession;
    std::shared_ptr<UpdateManager> updateManager = apptest::applicationUpdateManager(center, store, appSession);
};
