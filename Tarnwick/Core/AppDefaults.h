#pragma once
// The application's settings: every key of the settings store, the values registered for them at
// start-up, and the typed ways to reach them. Other code reads and writes settings only through
// these keys.
//
// `AppDefaults` keeps no state of its own beyond the store it wraps; make one wherever needed:
//
//     AppDefaults defaults(store);                 // on the store the application handed down
//     if (defaults.soundEnabled.get()) ...
//     auto token = defaults.soundVolume.observe([](double v) { ... }, /*initial=*/true);
//
// Observing a property is observing its key: the callback runs on the writing thread for every
// change of the key's value, whoever writes it.

#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Core/DisplayModes.h"

class NotificationCenter;

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace DefaultsKey {
// Registered at start-up (`registerAppDefaults`), in this order.
inline constexpr const char* clickMode = "ClickMode";                                // "Hold" | "Toggle"
inline constexpr const char* supportedProtocolVersion = "SupportedProtocolVersion";  // a TWVersion's text
inline constexpr const char* soundEnabled = "SoundEnabled";
inline constexpr const char* soundVolume = "SoundVolume";  // 0 to 1
inline constexpr const char* bardEnabled = "BardEnabled";
inline constexpr const char* bardVolume = "BardVolume";  // 0 to 1
inline constexpr const char* transparentBubbles = "TransparentBubbles";
inline constexpr const char* opaqueSpecialBubbles = "OpaqueSpecialBubbles";
inline constexpr const char* animateCursor = "AnimateCursor";
inline constexpr const char* onlyMoveWhileKey = "OnlyMoveWhileKey";
inline constexpr const char* stopMovingWithModifiers = "StopMovingWithModifiers";
inline constexpr const char* delayQuittingWhilePlaying = "DelayQuittingWhilePlaying";
inline constexpr const char* incomingPacketLossPercentage = "IncomingPacketLossPercentage";  // 0 to 99
inline constexpr const char* outgoingPacketLossPercentage = "OutgoingPacketLossPercentage";  // 0 to 99
inline constexpr const char* movieWindowOpen = "MovieWindowOpen";
inline constexpr const char* textLogsForMovies = "TextLogsForMovies";
inline constexpr const char* useByteCodeMacroEngine = "UseByteCodeMacroEngine";
inline constexpr const char* cursorImage = "CursorImage";  // "Standard" | "Classic"

// Without a registered value.
inline constexpr const char* debugEnabled = "DebugEnabled";
inline constexpr const char* enableMultipleGameSessions = "EnableMultipleGameSessions";
inline constexpr const char* usePrototypeRenderer = "UsePrototypeRenderer";
inline constexpr const char* automaticallyHideNameTags = "AutomaticallyHideNameTags";
inline constexpr const char* experimentalRotatingShadowsEnabled = "ExperimentalRotatingShadowsEnabled";
inline constexpr const char* lightingMode = "LightingMode";        // a LightingMode raw value
inline constexpr const char* scalingMode = "ScalingMode";          // a ScalingMode raw value
inline constexpr const char* sidebarTextSize = "SidebarTextSize";  // "Small" | "Medium" | "Large"
inline constexpr const char* textLogTimestamps = "TextLogTimestamps";
inline constexpr const char* textLogFolder = "TextLogFolder";  // a folder record; present: text logs on
inline constexpr const char* macroFolder = "MacroFolder";      // a folder record
inline constexpr const char* quickPlayCharacters = "QuickPlayCharacters";
inline constexpr const char* neverRememberCharacters = "NeverRememberCharacters";
inline constexpr const char* neverRememberAccounts = "NeverRememberAccounts";
inline constexpr const char* useAlternateServer = "UseAlternateServer";
inline constexpr const char* alternateServer = "AlternateServer";  // host, optionally ":" and a port
inline constexpr const char* useSpecificClientPort = "UseSpecificClientPort";
inline constexpr const char* specificClientPort = "SpecificClientPort";  // 1 to 65535
// Hidden: shortens the time the game server has to answer (whole seconds), for tests that run
// the program against a server that never answers.
inline constexpr const char* serverAnswerDeadline = "ServerAnswerDeadline";

// Keys made per window or per character: the prefix is followed by a decimal number (players
// window); inventory hot-key slots are keyed by the lower-cased alphanumeric character name, "_"
// and the slot number (their format belongs to the inventory window).
inline constexpr const char* arrangementExpandedPrefix = "ArrangementExpanded_";
inline constexpr const char* arrangementPrefix = "Arrangement_";
}  // namespace DefaultsKey

// Typed reads of one store key, shared by the properties below.
template <class T> T readDefaultsValue(const UserDefaults& store, const std::string& key);
template <> inline bool readDefaultsValue<bool>(const UserDefaults& store, const std::string& key) {
    return store.boolForKey(key);
}
template <> inline std::int64_t readDefaultsValue<std::int64_t>(const UserDefaults& store, const std::string& key) {
    return store.integerForKey(key);
}
template <> inline double readDefaultsValue<double>(const UserDefaults& store, const std::string& key) {
    return store.doubleForKey(key);
}

// One key as an observable property. `observe` calls back with the key's value as `get` reads it,
// once for every change of the stored or registered value (with `initial`, also once at once).
template <class T, bool writable = true> class DefaultsProperty {
public:
    DefaultsProperty(UserDefaults& store, const char* key) : store_(&store), key_(key) {}

    const char* key() const { return key_; }
    T get() const { return readDefaultsValue<T>(*store_, key_); }
    void set(T value) const requires writable { store_->set(key_, value); }
    [[nodiscard]] DefaultsObservation observe(std::function<void(T)> callback, bool initial = false) const {
        UserDefaults* store = store_;
        const char* key = key_;
        return store_->addObserver(
            key_,
            [store, key, callback = std::move(callback)](const auto&) { callback(readDefaultsValue<T>(*store, key)); },
            initial);
    }

private:
    UserDefaults* store_;
    const char* key_;
};

class AppDefaults {
public:
    explicit AppDefaults(UserDefaults& store);

    UserDefaults& store() const { return *store_; }

    // Registers the start-up values, one key at a time in table order. Called once at start-up
    // before anything reads the store.
    void registerAppDefaults() const;

    // Tells every main window's sidebar once when the settings stop being saved (a full disk)
    // and once when they are saved again.
    DefaultsObservation reportPersistence(NotificationCenter& center) const;

    // Observable properties.
    const DefaultsProperty<bool, false> debugEnabled;
    const DefaultsProperty<bool> soundEnabled;
    const DefaultsProperty<double> soundVolume;
    const DefaultsProperty<bool> bardEnabled;
    const DefaultsProperty<double> bardVolume;
    const DefaultsProperty<bool> animateCursor;
    const DefaultsProperty<bool> enableMultipleGameSessions;
    const DefaultsProperty<bool> onlyMoveWhileKey;
    const DefaultsProperty<bool> stopMovingWithModifiers;
    const DefaultsProperty<std::int64_t> incomingPacketLossPercentage;
    const DefaultsProperty<std::int64_t> outgoingPacketLossPercentage;
    const DefaultsProperty<bool> usePrototypeRenderer;
    const DefaultsProperty<bool> movieWindowOpen;
    const DefaultsProperty<bool> useByteCodeMacroEngine;

    // Typed accessors. Unknown or absent values read as Normal and Smooth.
    LightingMode lightingMode() const;
    void setLightingMode(LightingMode mode) const;
    ScalingMode scalingMode() const;
    // True only for exactly "Classic".
    bool classicCursor() const;
    // The stored names in order; elements that are not strings are skipped.
    std::vector<std::string> quickPlayCharacters() const;
    // A port in 1 to 65535; anything else is no port.
    std::optional<std::uint16_t> specificClientPort() const;
    // None or empty text removes the key; anything else is stored as given.
    void setAlternateServer(const std::optional<std::string>& server) const;

    std::optional<std::filesystem::path> macroFolder() const;
    std::optional<std::filesystem::path> textLogFolder() const;
    void setTextLogFolder(const std::optional<std::filesystem::path>& folder) const;

    // Folder records under any key (see FolderBookmark.h).
    std::optional<std::filesystem::path> getFolderUrl(const std::string& key) const;
    void setFolderUrl(const std::string& key, const std::optional<std::filesystem::path>& newValue) const;

private:
    UserDefaults* store_;
};
