#pragma once
// The log-in widget tests' shared pieces: the Qt test environment, an in-memory password store,
// a settings store on a temporary file, and assets and a character database from which the
// character tiles draw the default character.
#include "Platform/Logging/Logging.h"
#include "tests/Tarnwick/Window/QtTestEnvironment.h"
#include "tests/Tarnwick/Login/LoginTestSupport.h"
#include "Tarnwick/Accounts/CharacterDb.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/Login/AccountOperations.h"
#include "Tarnwick/LoginUI/LoginUIEnvironment.h"
#include "tests/support/DataFileFixtures/TestAssets.h"
#include "tests/support/TempFolder.h"

#include <memory>

struct LoginUIFixture {
    std::shared_ptr<logintest::InMemorySecretStore> store = std::make_shared<logintest::InMemorySecretStore>();
    logintest::TemporaryDefaults defaults;
    std::shared_ptr<NotificationCenter> center = std::make_shared<NotificationCenter>();
    TempFolder tileFolder{"tw-login-tiles-"};
    std::shared_ptr<CharacterDb> characterDb = std::make_shared<CharacterDb>(tileFolder.path() / "CharacterDb.sqlite");
    TWAppSession tileAssets;

    LoginUIFixture() {
        tileAssets.setAssets(datafixtures::makeTestAssets(TWVersion::specific(366, 0),
                                                          {datafixtures::gradientImage(3013, 16 * 8, 3 * 12)}));
    }

    // A test that stopped with the gate closed must not leave the keychain queue waiting.
    ~LoginUIFixture() { store->openGate(); }

    LoginUIEnvironment environment() {
        LoginUIEnvironment environment;
        environment.defaults = &defaults.store();
        environment.secretStore = store;
        environment.notificationCenter = center;
        environment.accountConnections.notificationCenter = center;
        environment.confirm = [](QWidget*, const QString&, const QString&, std::function<void(bool)> answer) {
            answer(false);
        };
        environment.alert = [](QWidget*, const QString&, const QString&) {};
        environment.openUrl = [](const QUrl&) { return true; };
        environment.accountConnections.appSession = &tileAssets;
        environment.accountConnections.options = [store = &defaults.store()] {
            return accountConnectionOptions(AppDefaults(*store));
        };
        environment.characterDb = [db = characterDb] { return db; };
        return environment;
    }
    void saveCharacter(const std::string& name, const std::string& password) {
        store->put(KeyringService::character().serviceNames().front(), name, password);
    }
};
