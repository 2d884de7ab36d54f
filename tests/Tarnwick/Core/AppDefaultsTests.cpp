/*
 * Checks the typed settings layer against a JSON-backed store in a throwaway directory. Each test
 * works from both ends: it writes through the store and reads through AppDefaults, or the reverse,
 * so the key names and stored forms are pinned as well as the values. The fixture registers the
 * default values before each test, and they answer for keys that hold nothing or hold a value of
 * the wrong type. Observers are tested last, with changes made through the property and behind its
 * back.
 */
#include "Tarnwick/Core/AppDefaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The store refers to a file in dir and defaults is built on the store, so they are made in that
// order and taken down in reverse.
class AppDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and the
        // name is read back from it afterwards.
        std::string pattern = (fs::temp_directory_path() / "tw-appdefaults-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        store = std::make_unique<UserDefaults>(dir / "UserDefaults.json");
        defaults = std::make_unique<AppDefaults>(*store);
        defaults->registerAppDefaults();
    }
    void TearDown() override {
        // Built on a reference to the store, so it goes before the store does.
        defaults.reset();
        store.reset();  // its last write first
        fs::remove_all(dir);
    }

    fs::path dir;
    std::unique_ptr<UserDefaults> store;
    std::unique_ptr<AppDefaults> defaults;
};

TEST_F(AppDefaultsTest, FreshStoreAnswersTheRegisteredValues) {
    const std::pair<const char*, json> expected[] = {
        {"ClickMode", "Hold"},
        {"SupportedProtocolVersion", "TWV(1223)"},
        {"SoundEnabled", true},
        {"SoundVolume", 0.5},
        {"BardEnabled", true},
        {"BardVolume", 0.5},
        {"TransparentBubbles", false},
        {"OpaqueSpecialBubbles", true},
        {"AnimateCursor", true},
        {"OnlyMoveWhileKey", true},
        {"StopMovingWithModifiers", true},
        {"DelayQuittingWhilePlaying", true},
        {"IncomingPacketLossPercentage", 0},
        {"OutgoingPacketLossPercentage", 0},
        {"MovieWindowOpen", false},
        {"TextLogsForMovies", false},
        {"UseByteCodeMacroEngine", false},
        {"CursorImage", "Standard"},
    };
    for (const auto& [key, value] : expected) {
        SCOPED_TRACE(key);
        const auto actual = store->objectForKey(key);
        // Stops the test before an empty optional would be dereferenced below.
        ASSERT_TRUE(actual);
        EXPECT_EQ(*actual, value);
        // JSON numbers compare equal across kinds, 0 and 0.0 for example, so equality alone would
        // not notice a changed type.
        EXPECT_EQ(actual->type(), value.type());  // 0.5 stays a double, 0 an integer
    }
    // These keys have no registered value. The getters checked below must therefore supply their
    // own fallback, such as the normal lighting mode or an empty list.
    for (const char* key : {"DebugEnabled", "EnableMultipleGameSessions", "UsePrototypeRenderer", "LightingMode",
                            "ScalingMode", "SidebarTextSize", "TextLogFolder", "MacroFolder", "QuickPlayCharacters",
                            "AlternateServer", "SpecificClientPort"})
        EXPECT_FALSE(store->objectForKey(key)) << key;

    EXPECT_FALSE(defaults->debugEnabled.get());
    EXPECT_TRUE(defaults->soundEnabled.get());
    EXPECT_DOUBLE_EQ(defaults->soundVolume.get(), 0.5);
    EXPECT_EQ(defaults->incomingPacketLossPercentage.get(), 0);
    EXPECT_FALSE(defaults->classicCursor());
    EXPECT_EQ(defaults->lightingMode(), LightingMode::normal);
    EXPECT_EQ(defaults->scalingMode(), ScalingMode::smooth);
    EXPECT_TRUE(defaults->quickPlayCharacters().empty());
    EXPECT_FALSE(defaults->specificClientPort());
    // Nothing registered is written out.
    EXPECT_FALSE(fs::exists(store->path()));
}

TEST_F(AppDefaultsTest, EnumeratedSettingsMatchRawValuesExactly) {
    struct Case {
        json stored;
        LightingMode lighting;
        ScalingMode scaling;
        bool classic;
    };
    const Case cases[] = {
        {"High Contrast", LightingMode::highContrast, ScalingMode::smooth, false},
        {"high contrast", LightingMode::normal, ScalingMode::smooth, false},
        {"Intense", LightingMode::intense, ScalingMode::smooth, false},
        {"Retina", LightingMode::normal, ScalingMode::retina, false},
        {"retina", LightingMode::normal, ScalingMode::smooth, false},
        {"Jagged", LightingMode::normal, ScalingMode::jagged, false},
        {"Classic", LightingMode::normal, ScalingMode::smooth, true},
        {"classic", LightingMode::normal, ScalingMode::smooth, false},
        {"Standard", LightingMode::normal, ScalingMode::smooth, false},
        {4, LightingMode::normal, ScalingMode::smooth, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        // One value goes under all three keys, so each row also shows that a getter falls back on
        // a name belonging to another setting: "Retina" changes the scaling and leaves the
        // lighting normal.
        for (const char* key : {"LightingMode", "ScalingMode", "CursorImage"}) store->set(key, c.stored);
        EXPECT_EQ(defaults->lightingMode(), c.lighting);
        EXPECT_EQ(defaults->scalingMode(), c.scaling);
        EXPECT_EQ(defaults->classicCursor(), c.classic);
    }
    // Round trip through the setter: the store must hold exactly the raw name, and reading it must
    // give the same mode back.
    for (LightingMode mode : allLightingModes) {
        defaults->setLightingMode(mode);
        EXPECT_EQ(store->stringForKey("LightingMode"), std::string(rawValue(mode)));
        EXPECT_EQ(defaults->lightingMode(), mode);
    }
}

TEST_F(AppDefaultsTest, SpecificClientPortAcceptsOnlyRealPorts) {
    // The refused numbers are ones that narrowing would disguise: cut to 16 bits, -1 becomes 65535
    // and 4294967297, which is 2^32 + 1, becomes 1. The range has to be checked before the
    // conversion.
    const std::pair<json, std::optional<std::uint16_t>> cases[] = {
        {65535, 65535},         {1, 1},
        {5010, 5010},           {65536, std::nullopt},
        {0, std::nullopt},      {-1, std::nullopt},
        {"5010", std::nullopt}, {4294967297LL, std::nullopt},
    };
    for (const auto& [stored, port] : cases) {
        SCOPED_TRACE(stored.dump());
        store->set("SpecificClientPort", stored);
        EXPECT_EQ(defaults->specificClientPort(), port);
    }
}

TEST_F(AppDefaultsTest, QuickPlayCharactersSkipNonStrings) {
    // The braces make a JSON array of mixed types; the two strings must survive in their order.
    store->set("QuickPlayCharacters", json{"Ayla", 7, "Bo", nullptr});
    EXPECT_EQ(defaults->quickPlayCharacters(), (std::vector<std::string>{"Ayla", "Bo"}));
    store->set("QuickPlayCharacters", "Ayla");  // not an array at all
    EXPECT_TRUE(defaults->quickPlayCharacters().empty());
}

TEST_F(AppDefaultsTest, AlternateServerEmptyRemovesTheKey) {
    defaults->setAlternateServer("game.example.net:5011");
    EXPECT_EQ(store->stringForKey("AlternateServer"), "game.example.net:5011");
    defaults->setAlternateServer("");
    EXPECT_FALSE(store->objectForKey("AlternateServer"));
    // Stores a value again, so that the removal by nullopt has something to remove.
    defaults->setAlternateServer("host");
    defaults->setAlternateServer(std::nullopt);
    EXPECT_FALSE(store->objectForKey("AlternateServer"));
}

TEST_F(AppDefaultsTest, PropertiesNotifyTheirObserversWithTypedValues) {
    std::vector<double> volumes;
    std::vector<std::int64_t> losses;
    // Asking for the initial value puts 0.5 in the list before any change. The observer below does
    // not ask, so its list starts with the first change.
    auto volumeToken = defaults->soundVolume.observe([&](double v) { volumes.push_back(v); }, /*initial=*/true);
    auto lossToken = defaults->incomingPacketLossPercentage.observe([&](std::int64_t v) { losses.push_back(v); });

    defaults->soundVolume.set(0.8);
    // Setting the same value again must not notify: 0.8 appears once in the expected list.
    defaults->soundVolume.set(0.8);
    store->set("SoundVolume", 0.25);    // written around the property: still heard
    store->set("SoundVolume", "loud");  // a bad value reads as the registered one
    defaults->incomingPacketLossPercentage.set(30);

    EXPECT_EQ(volumes, (std::vector<double>{0.5, 0.8, 0.25, 0.5}));
    EXPECT_EQ(losses, std::vector<std::int64_t>{30});
    EXPECT_EQ(defaults->incomingPacketLossPercentage.get(), 30);
    EXPECT_EQ(std::string(defaults->soundEnabled.key()), "SoundEnabled");
}

}  // namespace
