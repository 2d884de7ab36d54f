#pragma once
// The program's objects of which it has one: its settings store, the holder of the shared assets,
// the character database and the play fields' renderer registry. The program makes them where it
// is put together (Tarnwick/main.cpp) and hands them to the application delegate, which hands
// them down; a test makes its own. No library offers a shared one to reach for.

#include <functional>
#include <memory>

class CharacterDb;
class RenderBackendRegistry;
class TWAppSession;
class UserDefaults;

struct ProgramObjects {
    UserDefaults& defaults;
    TWAppSession& appSession;
    // Opens the database on first use (the same one every time); required.
    std::function<std::shared_ptr<CharacterDb>()> characterDb;
    // Required.
    std::shared_ptr<const RenderBackendRegistry> renderBackends;
};
