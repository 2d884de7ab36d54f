#include "Tarnwick/Core/FolderBookmark.h"

#include "Platform/Logging/Logging.h"
#include "Tarnwick/Core/AppDefaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class FolderBookmarkTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tw-bookmark-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        storeFile = dir / "UserDefaults.json";
        store = std::make_unique<UserDefaults>(storeFile);
        macros = dir / "My Macros";
        fs::create_directory(macros);
        previousChooser =
            setFolderChooser([this](const FolderChooserRequest& request, std::function<void(FolderChooserResult)> done) {
                requests.push_back(request);
                pending.push_back(std::move(done));
            });
    }
    void TearDown() override {
        setFolderChooser(std::move(previousChooser));
        store.reset();  // its last write first
        fs::remove_all(dir);
    }

    std::vector<LogRecord> errors() const {
        std::vector<LogRecord> found;
        for (const auto& record : capture.records())
            if (record.level == LogLevel::error && record.label == "app.userdefaults") found.push_back(record);
        return found;
    }

    ScopedLogCapture capture;
    fs::path dir;
    fs::path storeFile;
    fs::path macros;
    std::unique_ptr<UserDefaults> store;
    FolderChooser previousChooser;
    std::vector<FolderChooserRequest> requests;
    // The answers not given yet, oldest first.
    std::vector<std::function<void(FolderChooserResult)>> pending;
    void answer(FolderChooserResult result) {
        ASSERT_FALSE(pending.empty());
        auto done = std::move(pending.front());
        pending.erase(pending.begin());
        done(result);
    }
};

TEST_F(FolderBookmarkTest, StoredFolderResolvesAcrossLaunches) {
    setFolderUrl(*store, "MacroFolder", macros);
    const auto record = FolderBookmark::fromJson(*store->dictionaryForKey("MacroFolder"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->path, macros.string());
    EXPECT_NE(record->inode, 0u);
    ASSERT_TRUE(store->synchronize());

    UserDefaults relaunched(storeFile);
    EXPECT_EQ(AppDefaults(relaunched).macroFolder(), macros);
    EXPECT_TRUE(errors().empty());
}

TEST_F(FolderBookmarkTest, SettingNoneRemovesTheKeySilently) {
    AppDefaults defaults(*store);
    defaults.setTextLogFolder(macros);
    defaults.setTextLogFolder(std::nullopt);
    EXPECT_FALSE(store->objectForKey("TextLogFolder"));
    EXPECT_FALSE(defaults.textLogFolder());
    EXPECT_TRUE(errors().empty());
}

TEST_F(FolderBookmarkTest, FailureToMakeARecordKeepsThePreviousValue) {
    setFolderUrl(*store, "MacroFolder", macros);
    const auto before = store->objectForKey("MacroFolder");
    std::ofstream(dir / "plain file") << "x";
    for (const fs::path& bad : {dir / "plain file", dir / "missing"}) {
        setFolderUrl(*store, "MacroFolder", bad);
        EXPECT_EQ(store->objectForKey("MacroFolder"), before);
    }
    const auto logged = errors();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].message, "Failure creating textlog folder bookmark");
    EXPECT_EQ(logged[0].metadata.at("key"), "MacroFolder");
    EXPECT_FALSE(logged[0].metadata.at("error").empty());
}

// Removed, moved away, or replaced by another folder of the same name: the record is stale, the
// folder reads as none, and the record stays stored untouched.
TEST_F(FolderBookmarkTest, GoneMovedOrReplacedFolderIsStale) {
    enum class Change { removed, movedAway, replaced, replacedByFile };
    for (Change change : {Change::removed, Change::movedAway, Change::replaced, Change::replacedByFile}) {
        SCOPED_TRACE(static_cast<int>(change));
        fs::remove_all(macros);
        fs::remove_all(dir / "elsewhere");
        fs::create_directory(macros);
        setFolderUrl(*store, "MacroFolder", macros);
        const auto stored = store->objectForKey("MacroFolder");
        ASSERT_EQ(getFolderUrl(*store, "MacroFolder"), macros);

        switch (change) {
        case Change::removed: fs::remove(macros); break;
        case Change::movedAway: fs::rename(macros, dir / "elsewhere"); break;
        case Change::replaced:  // the old folder still exists, so the new one has another inode
            fs::rename(macros, dir / "elsewhere");
            fs::create_directory(macros);
            break;
        case Change::replacedByFile:
            fs::remove(macros);
            std::ofstream(macros) << "not a folder";
            break;
        }
        EXPECT_TRUE(FolderBookmark::fromJson(*stored)->isStale());
        EXPECT_FALSE(getFolderUrl(*store, "MacroFolder"));
        EXPECT_EQ(store->objectForKey("MacroFolder"), stored);
        EXPECT_TRUE(requests.empty());      // a stale record is not an imported one
        if (change == Change::movedAway) {  // when the very folder comes back, it is found again
            fs::rename(dir / "elsewhere", macros);
            EXPECT_EQ(getFolderUrl(*store, "MacroFolder"), macros);
        }
        fs::remove_all(macros);
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(FolderBookmarkTest, MalformedRecordsAreNotRecords) {
    const json good = FolderBookmark{"/a", 1, 2}.toJson();
    EXPECT_EQ(FolderBookmark::fromJson(good), (FolderBookmark{"/a", 1, 2}));
    for (const json& bad :
         {json{{"path", "/a"}, {"device", 1}}, json{{"path", "relative"}, {"device", 1}, {"inode", 2}},
          json{{"path", "/a"}, {"device", -1}, {"inode", 2}}, json{{"path", 5}, {"device", 1}, {"inode", 2}},
          json("/a"), json::array()}) {
        EXPECT_FALSE(FolderBookmark::fromJson(bad)) << bad.dump();
    }
}

// A plain path (an earlier form) naming a folder is used as it is and stays stored as it is.
TEST_F(FolderBookmarkTest, ImportedPathOfAnExistingFolderIsUsedUnchanged) {
    const std::string path = macros.string();
    for (const json& earlier : {json(path), json::binary(std::vector<std::uint8_t>(path.begin(), path.end()))}) {
        capture.handler().clear();
        store->set("MacroFolder", earlier);
        EXPECT_EQ(getFolderUrl(*store, "MacroFolder"), macros);
        EXPECT_EQ(store->objectForKey("MacroFolder"), earlier);
        const auto logged = errors();
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].message, "Failure resolving folder bookmark; trying to import");
        EXPECT_EQ(logged[0].metadata, (LogMetadata{{"key", "MacroFolder"}}));
    }
    EXPECT_TRUE(requests.empty());
}

TEST_F(FolderBookmarkTest, ImportedPathOfAMissingFolderAsksTheUserAgain) {
    const fs::path old = dir / "Old Macros";
    const json earlier = old.string();

    // Asked without waiting: none until the answer is in. A cancel keeps the old value.
    store->set("MacroFolder", earlier);
    EXPECT_FALSE(getFolderUrl(*store, "MacroFolder"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Location Macros");
    EXPECT_EQ(requests[0].message,
              "Your Macros folder couldn't be opened.  This may be because it was moved, or because your "
              "preference were imported from an earlier version of the client.");
    EXPECT_EQ(requests[0].startLocation, old);
    answer({});
    EXPECT_EQ(store->objectForKey("MacroFolder"), earlier);

    // Confirmed: the choice is stored as a record and used from then on.
    store->set("MacroFolder", (dir / "Older Macros").string());
    EXPECT_FALSE(getFolderUrl(*store, "MacroFolder"));
    answer({true, macros});
    EXPECT_EQ(FolderBookmark::fromJson(*store->objectForKey("MacroFolder"))->path, macros.string());
    EXPECT_EQ(getFolderUrl(*store, "MacroFolder"), macros);
    EXPECT_EQ(requests.size(), 2u);

    // Confirmed without a folder: the key goes.
    store->set("TextLogFolder", earlier);
    EXPECT_FALSE(getFolderUrl(*store, "TextLogFolder"));
    EXPECT_EQ(requests.back().title, "Location Text Logs");
    answer({true, std::nullopt});
    EXPECT_FALSE(store->objectForKey("TextLogFolder"));

    store->set("SomeFolder", earlier);
    EXPECT_FALSE(getFolderUrl(*store, "SomeFolder"));
    EXPECT_EQ(requests.back().title, "Location SomeFolder");
    answer({});
}

// A stale value is asked about once, however often it is read (a menu validated at every key, a
// preferences pane refreshed at every change); reads that must never ask do not; a cancel is not
// asked again; an answer that comes after another folder was chosen is dropped.
TEST_F(FolderBookmarkTest, AStaleValueIsAskedAboutOnce) {
    const json earlier = (dir / "Moved Macros").string();
    store->set("MacroFolder", earlier);
    for (int i = 0; i < 30; ++i)
        EXPECT_FALSE(getFolderUrl(*store, "MacroFolder", FolderImport::withoutAsking));
    EXPECT_TRUE(requests.empty());
    for (int i = 0; i < 30; ++i) EXPECT_FALSE(getFolderUrl(*store, "MacroFolder"));
    EXPECT_EQ(requests.size(), 1u);
    answer({});
    EXPECT_FALSE(getFolderUrl(*store, "MacroFolder"));
    EXPECT_EQ(requests.size(), 1u) << "a cancelled value is not asked about again";

    // Another stale value is a new question; the user picks a folder in the preferences while it
    // is up, and the late answer does not overwrite that choice.
    const json other = (dir / "Gone Again").string();
    store->set("MacroFolder", other);
    EXPECT_FALSE(getFolderUrl(*store, "MacroFolder"));
    ASSERT_EQ(requests.size(), 2u);
    const fs::path chosen = dir / "Chosen";
    fs::create_directory(chosen);
    setFolderUrl(*store, "MacroFolder", chosen);
    answer({true, macros});
    EXPECT_EQ(getFolderUrl(*store, "MacroFolder"), chosen);

    // A newly installed chooser may ask again.
    store->set("MacroFolder", earlier);
    setFolderChooser(setFolderChooser(nullptr));
    EXPECT_FALSE(getFolderUrl(*store, "MacroFolder"));
    EXPECT_EQ(requests.size(), 3u);
    answer({});
}

TEST_F(FolderBookmarkTest, UnusableValuesReadAsNoneAndAreLogged) {
    for (const json& junk :
         {json(42), json("relative/path"), json::binary({0xde, 0xad, 0x00, 0xef}), json{{"path", "/x"}}}) {
        SCOPED_TRACE(junk.dump());
        capture.handler().clear();
        store->set("MacroFolder", junk);
        EXPECT_FALSE(getFolderUrl(*store, "MacroFolder"));
        EXPECT_EQ(store->objectForKey("MacroFolder"), junk);
        const auto logged = errors();
        ASSERT_EQ(logged.size(), 2u);
        EXPECT_EQ(logged[1].message, "Failure resolving folder bookmark");
        EXPECT_TRUE(logged[1].metadata.contains("error"));
    }
    EXPECT_TRUE(requests.empty());
}

TEST_F(FolderBookmarkTest, WithoutAChooserAStaleImportIsCancelled) {
    setFolderChooser(nullptr);
    store->set("MacroFolder", (dir / "gone").string());
    EXPECT_FALSE(getFolderUrl(*store, "MacroFolder"));
    EXPECT_TRUE(store->objectForKey("MacroFolder"));
}

}  // namespace
