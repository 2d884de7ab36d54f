#include "Platform/UserDefaults/UserDefaults.h"

#include "tests/support/FileSizeLimit.h"
#include "tests/support/WithoutFileOverrides.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tw-defaults-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        file = dir / "Tarnwick" / "UserDefaults.json";
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string readFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
    static void writeFile(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    std::vector<fs::path> folderEntries() const {
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(file.parent_path())) entries.push_back(entry.path());
        return entries;
    }

    fs::path dir;
    fs::path file;
};

TEST_F(UserDefaultsTest, RegisteredValuesAnswerUntilSetAndAreNeverWritten) {
    UserDefaults defaults(file);
    defaults.registerDefaults({{"ClickMode", "Hold"}, {"SoundVolume", 0.5}, {"SoundEnabled", true}});
    EXPECT_EQ(defaults.stringForKey("ClickMode"), "Hold");
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("SoundVolume"), 0.5);
    EXPECT_TRUE(defaults.boolForKey("SoundEnabled"));

    defaults.set("ClickMode", "Toggle");
    EXPECT_EQ(defaults.stringForKey("ClickMode"), "Toggle");
    defaults.removeObject("ClickMode");
    EXPECT_EQ(defaults.stringForKey("ClickMode"), "Hold");

    defaults.set("SoundEnabled", false);
    ASSERT_TRUE(defaults.synchronize());
    const json onDisk = json::parse(readFile(file));
    EXPECT_EQ(onDisk, json({{"SoundEnabled", false}}));  // nothing registered on disk

    UserDefaults reopened(file);
    EXPECT_FALSE(reopened.boolForKey("SoundEnabled"));
    EXPECT_FALSE(reopened.objectForKey("ClickMode").has_value());
}

TEST_F(UserDefaultsTest, AbsentKeysReadAsTypeDefaults) {
    UserDefaults defaults(file);
    EXPECT_FALSE(defaults.boolForKey("Missing"));
    EXPECT_EQ(defaults.integerForKey("Missing"), 0);
    EXPECT_EQ(defaults.doubleForKey("Missing"), 0.0);
    EXPECT_FALSE(defaults.stringForKey("Missing"));
    EXPECT_FALSE(defaults.stringArrayForKey("Missing"));
    EXPECT_FALSE(defaults.arrayForKey("Missing"));
    EXPECT_FALSE(defaults.dataForKey("Missing"));
    EXPECT_FALSE(defaults.dictionaryForKey("Missing"));
    EXPECT_FALSE(defaults.objectForKey("Missing"));
}

// A stored value of the wrong type (a hand-edited file) falls back to the registered value, and
// to the type default when the registered value does not fit either.
TEST_F(UserDefaultsTest, WrongTypeFallsBackToRegisteredThenTypeDefault) {
    writeFile(file, R"({"B": "yes", "I": "7", "D": [1], "S": 12, "A": ["a", 2], "Data": "AAEC",
                       "Dict": [], "Big": 18446744073709551615, "Frac": 2.5, "Whole": 3.0,
                       "Int": 4, "BadData": {"$data": "!!"}})");
    UserDefaults defaults(file);
    defaults.registerDefaults({{"B", true},
                               {"I", 5},
                               {"D", 0.25},
                               {"S", "reg"},
                               {"A", {"x"}},
                               {"Data", json::binary({9})},
                               {"Dict", {{"k", 1}}},
                               {"Frac", "nope"}});
    EXPECT_TRUE(defaults.boolForKey("B"));
    EXPECT_EQ(defaults.integerForKey("I"), 5);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("D"), 0.25);
    EXPECT_EQ(defaults.stringForKey("S"), "reg");
    EXPECT_EQ(defaults.stringArrayForKey("A"), std::vector<std::string>{"x"});
    EXPECT_EQ(defaults.arrayForKey("A"), json({"a", 2}));  // a mixed array is still an array
    EXPECT_EQ(defaults.dataForKey("Data"), DefaultsBytes{9});
    EXPECT_EQ(defaults.dictionaryForKey("Dict"), json({{"k", 1}}));
    // No usable registered value: type defaults.
    EXPECT_EQ(defaults.integerForKey("Big"), 0);  // beyond the signed 64-bit range
    EXPECT_EQ(defaults.integerForKey("Frac"), 0);
    EXPECT_FALSE(defaults.dataForKey("BadData"));
    EXPECT_FALSE(defaults.boolForKey("S"));
    // Numbers convert where no information is lost.
    EXPECT_EQ(defaults.integerForKey("Whole"), 3);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("Int"), 4.0);
}

TEST_F(UserDefaultsTest, EveryValueTypeSurvivesTheFile) {
    {
        UserDefaults defaults(file);
        defaults.set("Bool", true);
        defaults.set("Int", std::int64_t{-9007199254740993});
        defaults.set("Double", 0.1);
        defaults.set("String", "Grüße \"quoted\"");
        defaults.set("Names", std::vector<std::string>{"Ayla", "Bo"});
        defaults.set("Bytes", DefaultsBytes{0, 1, 2, 255, 254});
        defaults.set("Empty", DefaultsBytes{});
        defaults.set("Record", json{{"path", "/x"}, {"inode", 42}});
    }  // destroying the store writes what is left
    UserDefaults defaults(file);
    EXPECT_TRUE(defaults.boolForKey("Bool"));
    EXPECT_EQ(defaults.integerForKey("Int"), -9007199254740993);
    EXPECT_EQ(defaults.doubleForKey("Double"), 0.1);
    EXPECT_EQ(defaults.stringForKey("String"), "Grüße \"quoted\"");
    EXPECT_EQ(defaults.stringArrayForKey("Names"), (std::vector<std::string>{"Ayla", "Bo"}));
    EXPECT_EQ(defaults.dataForKey("Bytes"), (DefaultsBytes{0, 1, 2, 255, 254}));
    EXPECT_EQ(defaults.dataForKey("Empty"), DefaultsBytes{});
    EXPECT_EQ(defaults.dictionaryForKey("Record"), json({{"path", "/x"}, {"inode", 42}}));
    // Settings are the user's alone.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(UserDefaultsTest, ObserverFiresOncePerChangeOfTheEffectiveValue) {
    UserDefaults defaults(file);
    std::vector<std::optional<json>> seen;
    std::vector<std::string> changedKeys;
    auto token = defaults.addObserver("Volume", [&](const std::optional<json>& v) { seen.push_back(v); });
    auto global = defaults.addChangeObserver([&](const std::string& key) { changedKeys.push_back(key); });

    defaults.registerDefaults({{"Volume", 0.5}});  // unset key: its value changes, observers hear it
    defaults.registerDefaults({{"Volume", 0.5}});  // same again: silent
    defaults.set("Volume", 0.5);                   // stored now, but reads the same: silent
    defaults.set("Volume", 0.75);
    defaults.set("Volume", 0.75);                  // same value again: silent
    defaults.registerDefaults({{"Volume", 0.1}});  // shadowed by the stored value: silent
    defaults.removeObject("Volume");               // back to the registered 0.1
    defaults.removeObject("Volume");               // nothing stored: silent
    defaults.set("Other", 1);

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], json(0.5));
    EXPECT_EQ(seen[1], json(0.75));
    EXPECT_EQ(seen[2], json(0.1));
    EXPECT_EQ(changedKeys, (std::vector<std::string>{"Volume", "Volume", "Volume", "Other"}));

    token.invalidate();
    defaults.set("Volume", 0.9);
    EXPECT_EQ(seen.size(), 3u);
    {
        auto scoped = defaults.addObserver(
            "Volume", [&](const std::optional<json>& v) { seen.push_back(v); },
            /*initial=*/true);
        EXPECT_EQ(seen.back(), json(0.9));
    }
    defaults.set("Volume", 1.0);  // the scoped observer is gone
    EXPECT_EQ(seen.size(), 4u);
}

// Callbacks run outside the store's locks: they may read and write the store, and remove
// themselves.
TEST_F(UserDefaultsTest, ObserverMayUseTheStoreAndRemoveItself) {
    UserDefaults defaults(file);
    DefaultsObservation token;
    int calls = 0;
    token = defaults.addObserver("A", [&](const std::optional<json>&) {
        ++calls;
        defaults.set("B", defaults.integerForKey("A") * 2);
        token.invalidate();
    });
    defaults.set("A", 21);
    defaults.set("A", 22);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(defaults.integerForKey("B"), 42);
}

TEST_F(UserDefaultsTest, ConcurrentWritersKeepTheStoreAndFileConsistent) {
    UserDefaults defaults(file);
    std::atomic<int> notifications{0};
    auto token = defaults.addObserver("Shared", [&](const std::optional<json>&) { ++notifications; });
    constexpr int threads = 4, rounds = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                defaults.set("Key" + std::to_string(t), i);
                defaults.set("Shared", t * 1000 + i);
                (void)defaults.integerForKey("Shared");
            }
        });
    }
    for (auto& worker : workers) worker.join();
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_GE(notifications.load(), 1);
    EXPECT_LE(notifications.load(), threads * rounds);
    UserDefaults reopened(file);
    for (int t = 0; t < threads; ++t) EXPECT_EQ(reopened.integerForKey("Key" + std::to_string(t)), rounds - 1);
    EXPECT_EQ(reopened.integerForKey("Shared"), defaults.integerForKey("Shared"));
}

// A crash between writing the temporary file and renaming it leaves a stray temporary file; the
// settings themselves are the last complete write.
TEST_F(UserDefaultsTest, LeftoverTemporaryFileFromACrashIsIgnored) {
    {
        UserDefaults defaults(file);
        defaults.set("Name", "before");
    }
    writeFile(file.string() + ".tmp.AbC123", R"({"Name": "aft)");
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.stringForKey("Name"), "before");
    defaults.set("Name", "after");
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(UserDefaults(file).stringForKey("Name"), "after");
}

// A write that fails midway (here: the file-size limit cuts it short, as a full disk would) leaves
// the previous file intact and no temporary file behind; the value stays in memory.
TEST_F(UserDefaultsTest, PartialWriteLeavesThePreviousFileIntact) {
    UserDefaults defaults(file);
    defaults.set("Name", "kept");
    ASSERT_TRUE(defaults.synchronize());
    const std::string before = readFile(file);
    // Told once when writes start failing, once when they work again.
    std::mutex toldMutex;
    std::vector<std::optional<std::string>> told;
    auto observation = defaults.addPersistenceObserver([&](const std::optional<std::string>& failure) {
        std::lock_guard lock(toldMutex);
        told.push_back(failure);
    });

    FileSizeLimit full(64);
    defaults.set("Large", std::string(4096, 'x'));
    const bool persisting = defaults.synchronize();
    defaults.set("Other", 1);
    EXPECT_FALSE(defaults.synchronize());
    // Read while the limit holds: the store's own writer thread, woken by the change, may try
    // too, at any moment, and once the limit is lifted it may rightly write the whole file.
    const std::string during = readFile(file);
    full.lift();

    EXPECT_FALSE(persisting);
    EXPECT_EQ(during, before);
    EXPECT_EQ(defaults.stringForKey("Large"), std::string(4096, 'x'));

    defaults.set("Name", "later");  // the next write carries everything
    EXPECT_TRUE(defaults.synchronize());
    {
        std::lock_guard lock(toldMutex);
        ASSERT_EQ(told.size(), 2u);
        ASSERT_TRUE(told[0]);
        EXPECT_NE(told[0]->find("File too large"), std::string::npos) << *told[0];
        EXPECT_EQ(told[1], std::nullopt);
    }
    // Written through: any later turn of the writer finds nothing to do. No temporary file of
    // the failed writes is left.
    EXPECT_EQ(folderEntries(), std::vector<fs::path>{file});
    UserDefaults reopened(file);
    EXPECT_EQ(reopened.stringForKey("Large"), std::string(4096, 'x'));
    EXPECT_EQ(reopened.stringForKey("Name"), "later");
}

// A failure that happened before anyone listened (while the application starts) is told to the
// first observer at once; once writes work again, a new observer hears nothing.
TEST_F(UserDefaultsTest, ANewPersistenceObserverLearnsAFailureThatCameBeforeIt) {
    UserDefaults defaults(file);
    std::vector<std::optional<std::string>> early;
    {
        FileSizeLimit full(64);
        defaults.set("Large", std::string(4096, 'x'));
        ASSERT_FALSE(defaults.synchronize());
        auto observation = defaults.addPersistenceObserver(
            [&](const std::optional<std::string>& failure) { early.push_back(failure); });
        ASSERT_EQ(early.size(), 1u);
        ASSERT_TRUE(early[0]);
        EXPECT_NE(early[0]->find("File too large"), std::string::npos) << *early[0];
    }
    ASSERT_TRUE(defaults.synchronize());
    int late = 0;
    auto observation = defaults.addPersistenceObserver([&](const std::optional<std::string>&) { ++late; });
    EXPECT_EQ(late, 0);
}

TEST_F(UserDefaultsTest, CorruptFileIsMovedAsideNotLost) {
    for (const std::string& bad :
         {std::string(R"({"SoundEnabled": tru)"), std::string("[1, 2]"), std::string("\xff\xfe garbage")}) {
        SCOPED_TRACE(bad);
        writeFile(file, bad);
        {
            UserDefaults defaults(file);
            EXPECT_FALSE(defaults.objectForKey("SoundEnabled"));
            EXPECT_TRUE(defaults.isPersisting());
            defaults.set("SoundEnabled", true);
        }
        std::vector<fs::path> aside;
        for (const auto& entry : folderEntries())
            if (entry != file) aside.push_back(entry);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE(aside[0].filename().string().find("UserDefaults.json.corrupt-"), std::string::npos);
        EXPECT_EQ(readFile(aside[0]), bad);
        EXPECT_TRUE(UserDefaults(file).boolForKey("SoundEnabled"));
        fs::remove(aside[0]);
    }
}

// A file nested far deeper than any settings file is damaged: read into the store, it would
// overflow the stack at every start. It is moved aside like any unreadable file, before parsing.
TEST_F(UserDefaultsTest, AFileNestedTooDeeplyIsMovedAside) {
    const std::size_t levels = 60000;
    const std::string deep = R"({"Deep": )" + std::string(levels, '[') + std::string(levels, ']') + "}";
    // Brackets inside a string are text, not nesting.
    const std::string inText = R"({"Text": ")" + std::string(levels, '[') + R"("})";
    writeFile(file, deep);
    {
        UserDefaults defaults(file);
        defaults.registerDefaults({{"SoundEnabled", true}});
        EXPECT_FALSE(defaults.objectForKey("Deep"));
        EXPECT_TRUE(defaults.boolForKey("SoundEnabled"));
        EXPECT_TRUE(defaults.isPersisting());
        const auto told = defaults.loadProblem();
        ASSERT_TRUE(told);
        EXPECT_NE(told->find("UserDefaults.json.corrupt-"), std::string::npos) << *told;
    }
    std::vector<std::string> names, contents;
    for (const auto& entry : folderEntries()) {
        names.push_back(entry.filename().string());
        contents.push_back(readFile(entry));
    }
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind("UserDefaults.json.corrupt-", 0), 0u) << names[0];
    EXPECT_EQ(contents[0], deep);
    fs::remove(folderEntries()[0]);

    writeFile(file, inText);
    UserDefaults readable(file);
    EXPECT_EQ(readable.stringForKey("Text"), std::string(levels, '['));
    EXPECT_FALSE(readable.loadProblem());
}

// A settings file that is there but cannot be read (it may not be opened, or a loop of links
// stands in its place) is kept as it is and never written over, and the store has a sentence for
// the player that the settings are not being saved: changes would otherwise be dropped in silence.
// Opened on a thread that may not bypass permissions, a file of mode 000 is unreadable to root too.
TEST_F(UserDefaultsTest, AFileThatCannotBeOpenedIsKeptAndTheSettingsAreSaidNotToBeSaved) {
    const std::string kept = R"({"SoundEnabled": true})";
    const struct Case {
        const char* name;
        bool noPermission;  // else a link to itself in the file's place
        const char* reason;
    } cases[] = {
        {"mode 000", true, "Permission denied"},
        {"a loop of links", false, "Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file.parent_path());
        if (c.noPermission) {
            writeFile(file, kept);
            fs::permissions(file, fs::perms::none);
        } else {
            fs::create_directories(file.parent_path());
            fs::create_symlink(file.filename(), file);
        }
        std::unique_ptr<UserDefaults> defaults;
        const auto open = [&] { defaults = std::make_unique<UserDefaults>(file); };
        if (!c.noPermission || !runWithoutFileOverrides(open)) {
            // Root that cannot drop its overrides reads any file: only that case cannot be tried.
            if (c.noPermission && ::geteuid() == 0) continue;
            open();
        }
        EXPECT_FALSE(defaults->boolForKey("SoundEnabled"));
        EXPECT_FALSE(defaults->isPersisting());
        const auto told = defaults->loadProblem();
        ASSERT_TRUE(told);
        EXPECT_EQ(*told, std::string("Your settings file could not be read (") + c.reason +
                             "); it is left as it is and your settings are not being saved.");
        defaults->set("SoundEnabled", false);
        EXPECT_FALSE(defaults->synchronize());
        defaults.reset();
        if (c.noPermission) {
            fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
            EXPECT_EQ(readFile(file), kept);
        } else {
            EXPECT_TRUE(fs::is_symlink(file));
        }
        EXPECT_EQ(folderEntries(), std::vector<fs::path>{file});
    }
}

TEST_F(UserDefaultsTest, SecondCorruptFileDoesNotReplaceTheFirst) {
    writeFile(file, "first{");
    { UserDefaults defaults(file); }
    writeFile(file, "second{");
    { UserDefaults defaults(file); }
    std::vector<std::string> contents;
    for (const auto& entry : folderEntries()) contents.push_back(readFile(entry));
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"first{", "second{"}));
}

TEST(UserDefaultsPath, StandardPathFollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string savedValue = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/cfg/home", 1);
    EXPECT_EQ(UserDefaults::standardPath(), fs::path("/cfg/home/Tarnwick/UserDefaults.json"));
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    ::setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/root", 1);
    EXPECT_EQ(UserDefaults::standardPath(), fs::path(std::getenv("HOME")) / ".config/Tarnwick/UserDefaults.json");
    if (saved)
        ::setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
