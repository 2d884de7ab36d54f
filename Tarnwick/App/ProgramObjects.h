#pragma once
// The program's objects of which it has one: its settings store, the holder of the shared assets,
// the character database, the play fields' renderer registry and the saved passwords' store. The program makes them where it
// is put together (Tarnwick/main.cpp) and hands them to the application delegate, which hands
// them down; a test makes its own. No library offers a shared one to reach for.

#include <functional>
#include <memory>

class CharacterDb;
class RenderBackendRegistry;
class SecretStore;
class TWAppSession;
class UserDefaults;

struct ProgramObjects {
    UserDefaults& defaults;
    TWAppSession& appSession;
    // Opens the database on first use (the same one every time); required.
    std::function<std::shared_ptr<CharacterDb>()> characterDb;
    // Required.
    std::shared_ptr<const RenderBackendRegistry> renderBackends;
    // Where saved passwords live (the desktop's Secret Service); required.
    std::shared_ptr<SecretStore> secretStore;
};
