#pragma once
// The log-in widget tests' shared pieces: the Qt test environment, an in-memory password store
// and a settings store on a temporary file.
#include "Platform/Logging/Logging.h"
#include "tests/Tarnwick/Window/QtTestEnvironment.h"
#include "tests/Tarnwick/Login/LoginTestSupport.h"
#include "Tarnwick/LoginUI/LoginUIEnvironment.h"

#include <memory>

struct LoginUIFixture {
    std::shared_ptr<logintest::InMemorySecretStore> store = std::make_shared<logintest::InMemorySecretStore>();
    logintest::TemporaryDefaults defaults;

    // A test that stopped with the gate closed must not leave the keychain queue waiting.
    ~LoginUIFixture() { store->openGate(); }

    LoginUIEnvironment environment() {
        LoginUIEnvironment environment;
        environment.defaults = &defaults.store();
        environment.secretStore = store;
        environment.confirm = [](QWidget*, const QString&, const QString&) { return false; };
        environment.alert = [](QWidget*, const QString&, const QString&) {};
        environment.openUrl = [](const QUrl&) { return true; };
        return environment;
    }
    void saveCharacter(const std::string& name, const std::string& password) {
        store->put(KeychainService::character().serviceNames().front(), name, password);
    }
};
