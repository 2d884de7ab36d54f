/*
 * Binds the settings keys to typed reads and writes on one UserDefaults store. Start-up values go
 * into the store first, so that later reads find them. Simple settings are then reached through
 * property members that pair the store with a key, while the accessors below turn stored text,
 * arrays and numbers into checked values. Folder settings pass on to the free functions of
 * FolderBookmark. Nothing is cached here, so two objects made on the same store see the same
 * settings.
 */
#include "Tarnwick/Core/AppDefaults.h"

#include "Tarnwick/Core/FolderBookmark.h"
#include "Tarnwick/Core/GlobalSidebarError.h"

#include "Platform/NotificationCenter/NotificationCenter.h"

#include <limits>
#include <utility>

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The text form of protocol version 1223, minor 0 (a TWVersion prints a zero minor as nothing):
// the version this client speaks until a data-file update says otherwise.
constexpr const char* defaultSupportedProtocolVersion = "TWV(1223)";

}  // namespace

// Construction only binds each property to its key and reads no setting. The properties and
// `store_` keep the address of `store`, so the store must outlive this object.
AppDefaults::AppDefaults(UserDefaults& store)
    : debugEnabled(store, DefaultsKey::debugEnabled),
      soundEnabled(store, DefaultsKey::soundEnabled),
      soundVolume(store, DefaultsKey::soundVolume),
      bardEnabled(store, DefaultsKey::bardEnabled),
      bardVolume(store, DefaultsKey::bardVolume),
      animateCursor(store, DefaultsKey::animateCursor),
      enableMultipleGameSessions(store, DefaultsKey::enableMultipleGameSessions),
      onlyMoveWhileKey(store, DefaultsKey::onlyMoveWhileKey),
      stopMovingWithModifiers(store, DefaultsKey::stopMovingWithModifiers),
      incomingPacketLossPercentage(store, DefaultsKey::incomingPacketLossPercentage),
      outgoingPacketLossPercentage(store, DefaultsKey::outgoingPacketLossPercentage),
      usePrototypeRenderer(store, DefaultsKey::usePrototypeRenderer),
      movieWindowOpen(store, DefaultsKey::movieWindowOpen),
      useByteCodeMacroEngine(store, DefaultsKey::useByteCodeMacroEngine),
      store_(&store) {}

void AppDefaults::registerAppDefaults() const {
    // The JSON type of each value matters as well as its amount: the volumes are floating-point
    // and the loss percentages integers, matching the types their properties read.
    const std::pair<const char*, json> values[] = {
        {DefaultsKey::clickMode, "Hold"},
        {DefaultsKey::supportedProtocolVersion, defaultSupportedProtocolVersion},
        {DefaultsKey::soundEnabled, true},
        {DefaultsKey::soundVolume, 0.5},
        {DefaultsKey::bardEnabled, true},
        {DefaultsKey::bardVolume, 0.5},
        {DefaultsKey::transparentBubbles, false},
        {DefaultsKey::opaqueSpecialBubbles, true},
        {DefaultsKey::animateCursor, true},
        {DefaultsKey::onlyMoveWhileKey, true},
        {DefaultsKey::stopMovingWithModifiers, true},
        {DefaultsKey::delayQuittingWhilePlaying, true},
        {DefaultsKey::incomingPacketLossPercentage, 0},
        {DefaultsKey::outgoingPacketLossPercentage, 0},
        {DefaultsKey::movieWindowOpen, false},
        {DefaultsKey::textLogsForMovies, false},
        {DefaultsKey::useByteCodeMacroEngine, false},
        {DefaultsKey::cursorImage, "Standard"},
    };
    // The inner pair starts with a string, so the JSON library builds an object from it, not an
    // array: the first pass registers {"ClickMode": "Hold"}.
    for (const auto& [key, value] : values) store_->registerDefaults(json{{key, value}});
}

LightingMode AppDefaults::lightingMode() const {
    const auto text = store_->stringForKey(DefaultsKey::lightingMode);
    // Two fallbacks meet here: no stored text, and text that matches no mode. "intense" in lower
    // case therefore reads as normal, and the stored text is left as it is.
    return text ? lightingModeFromRawValue(*text).value_or(LightingMode::normal) : LightingMode::normal;
}

void AppDefaults::setLightingMode(LightingMode mode) const {
    // Stores the same spelling that `lightingModeFromRawValue` compares with, so highContrast goes
    // out as "High Contrast" and reads back unchanged.
    store_->set(DefaultsKey::lightingMode, std::string(rawValue(mode)));
}

ScalingMode AppDefaults::scalingMode() const {
    const auto text = store_->stringForKey(DefaultsKey::scalingMode);
    return text ? scalingModeFromRawValue(*text).value_or(ScalingMode::smooth) : ScalingMode::smooth;
}

// An absent value compares unequal to the text, so it gives false without a separate check.
bool AppDefaults::classicCursor() const { return store_->stringForKey(DefaultsKey::cursorImage) == "Classic"; }

std::vector<std::string> AppDefaults::quickPlayCharacters() const {
    std::vector<std::string> names;
    if (const auto array = store_->arrayForKey(DefaultsKey::quickPlayCharacters)) {
        for (const auto& element : *array)
            if (element.is_string()) names.push_back(element.get<std::string>());
    }
    return names;
}

std::optional<std::uint16_t> AppDefaults::specificClientPort() const {
    const std::int64_t port = store_->integerForKey(DefaultsKey::specificClientPort);
    // The range is checked at 64 bits, before narrowing: 65537 would otherwise wrap to port 1.
    if (port < 1 || port > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

void AppDefaults::setAlternateServer(const std::optional<std::string>& server) const {
    if (!server || server->empty()) {
        store_->removeObject(DefaultsKey::alternateServer);
    } else {
        store_->set(DefaultsKey::alternateServer, *server);
    }
}

std::optional<fs::path> AppDefaults::macroFolder() const { return getFolderUrl(DefaultsKey::macroFolder); }

std::optional<fs::path> AppDefaults::textLogFolder() const { return getFolderUrl(DefaultsKey::textLogFolder); }

void AppDefaults::setTextLogFolder(const std::optional<fs::path>& folder) const {
    setFolderUrl(DefaultsKey::textLogFolder, folder);
}

// The `::` picks the free function; the bare name would find this member. Its default import mode
// applies, so reading an old plain path whose folder is gone may ask the user, and the answer is
// written to the store later.
std::optional<fs::path> AppDefaults::getFolderUrl(const std::string& key) const { return ::getFolderUrl(*store_, key); }

void AppDefaults::setFolderUrl(const std::string& key, const std::optional<fs::path>& newValue) const {
    ::setFolderUrl(*store_, key, newValue);
}

DefaultsObservation AppDefaults::reportPersistence(NotificationCenter& center) const {
    // The callback holds `center` by reference, so the center must live as long as the callback
    // can still run. A failure text means saving has stopped, and none means it works again: "disk
    // full" gives "Your settings are not being saved (disk full)."
    return store().addPersistenceObserver([&center](const std::optional<std::string>& failure) {
        center.postEvent(GlobalSidebarError{failure ? "Your settings are not being saved (" + *failure + ")."
                                                    : "Your settings are being saved again.",
                                            std::nullopt});
    });
}
