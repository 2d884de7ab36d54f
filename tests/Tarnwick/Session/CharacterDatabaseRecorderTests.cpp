// The character-database recorder against a real database file: what it writes for frames that
// pile up behind a busy database, compared with writing the same frames one at a time; how many
// blocks a burst of frames costs it; how much a flood of new names leaves waiting; and a database
// another connection holds, which pauses the writing and loses nothing.

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/Logging.h"
#include "Tarnwick/Accounts/CharacterDb.h"
#include "Tarnwick/Session/CharacterDatabaseRecorder.h"
#include "tests/Tarnwick/Session/CharacterFrames.h"
#include "tests/Tarnwick/Session/FakeLabelConfiguration.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace characterframes;

std::vector<TWGameState> states(const std::vector<Frame>& frames) {
    const auto labels = std::make_shared<FakeLabelConfiguration>();
    TWGameState previous{OnlineList()};
    std::vector<TWGameState> result;
    for (const Frame& frame : frames) {
        previous = after(previous, frame, labels);
        result.push_back(previous);
    }
    return result;
}

// One frame written straight away, the way the per-frame step describes it: the pictures of the
// named players (no stand-ins), each record with the picture seen in its frame, else the stored
// one, else the default by sex, then the pictures no record took.
void writeFrameByItself(CharacterDb& db, const TWGameState& state) {
    std::map<std::string, CharacterData> seen;
    for (std::uint8_t id : state.mobileDefinitionsUpdated()) {
        const auto& definition = state.mobileDefinitions().find(id)->second;
        if (definition.charType == MobileType::player && !definition.name.empty() && definition.imageId != 537 &&
            definition.imageId != 3371)
            seen[definition.name] = CharacterData{.imageId = definition.imageId, .imageColors = definition.imageColors};
    }
    db.queue()->sync([&] {
        for (const auto& update : state.characterDatabaseUpdates()) {
            const auto* record = std::get_if<CharacterDataUpdate::Full>(&update.value);
            CharacterData picture = CharacterData::placeholder();
            if (record && record->sex == CharacterSex::female()) picture.imageId = 1583;
            if (seen.contains(update.name())) {
                picture = seen[update.name()];
                seen.erase(update.name());
            } else if (auto stored = db.getIfExists(update.name())) {
                picture = *stored;
            }
            if (record) {
                db.set(record->name, CharacterData{record->race, record->sex, record->profession, record->clan,
                                                   record->tattoo, picture.imageId, picture.imageColors});
            } else {
                db.updateClanAndImageInfoIfNeeded(update.name(),
                                                  std::get<CharacterDataUpdate::Partial>(update.value).clan,
                                                  picture.imageId, picture.imageColors);
            }
        }
        for (const auto& [name, picture] : seen) db.updateImageInfoIfNeeded(name, picture.imageId, picture.imageColors);
    });
}

// Every row of the file, whole: the spelling, each field, and whether it was ever fully described
// (the date itself is the time of writing).
std::vector<std::string> rows(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    std::vector<std::string> result;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT name, race, sex, profession, clan, tattoo, imageId, hex(imageColors), "
                           "lastUpdateDate = '1981-11-17 00:00:00' FROM characters ORDER BY name;",
                           -1, &statement, nullptr);
        while (statement && sqlite3_step(statement) == SQLITE_ROW) {
            std::string row;
            for (int column = 0; column < 9; ++column) {
                const auto* text = sqlite3_column_text(statement, column);
                row += (text ? "'" + std::string(reinterpret_cast<const char*>(text)) + "'" : "NULL") + " ";
            }
            result.push_back(row);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(db);
    return result;
}

// Rows there before the frames: one known by its picture only, one fully described.
void seed(CharacterDb& db) {
    db.queue()->sync([&] {
        db.updateImageInfoIfNeeded("Bob", 700, std::vector<std::uint8_t>{1, 2});
        db.set("Cy", CharacterData{"Elf", CharacterSex::male(), "Mystic", "Old", "Oak", 710, {3}});
    });
}

std::vector<Frame> randomFrames(unsigned seedValue, int count) {
    std::mt19937 random(seedValue);
    const auto pick = [&](const auto& choices) { return choices[random() % std::size(choices)]; };
    const std::string names[] = {"Ann", "ann", "ANN", "Bob", "Cy", "Dee", "Émile", "émile"};
    const std::string sexes[] = {"female", "male", "<Undetermined>", "x"};
    const std::string clans[] = {"(0)", "(3) Guild", "Plain", ""};
    const std::uint16_t images[] = {537, 3371, 100, 101, 102, 103};
    std::vector<Frame> frames(count);
    for (Frame& frame : frames) {
        const auto mobiles = static_cast<std::uint8_t>(random() % 4);
        for (std::uint8_t id = 1; id <= mobiles; ++id) {
            std::vector<std::uint8_t> colors(random() % 3, static_cast<std::uint8_t>(random()));
            frame.mobiles.push_back(player(id, random() % 8 ? pick(names) : "", pick(images), colors,
                                           random() % 5 ? MobileType::player : MobileType::monster));
        }
        const auto lines = static_cast<int>(random() % 3);
        for (int line = 0; line < lines; ++line) {
            if (random() % 2) {
                frame.lines.push_back(full(pick(names), pick(sexes), pick(clans), random() % 2 ? "Human" : "Orc"));
            } else {
                frame.lines.push_back(
                    partial(pick(names), random() % 3 ? std::optional<std::string>(pick(clans)) : std::nullopt));
            }
        }
    }
    return frames;
}

// Holds the database's queue with a block until let go, so that frames pile up in the recorder.
std::shared_ptr<DispatchSemaphore> stall(CharacterDb& db) {
    auto gate = std::make_shared<DispatchSemaphore>();
    db.queue()->async([gate] { gate->wait(); });
    return gate;
}

// A second connection to the file, as another program (a database browser) has.
class OtherConnection {
public:
    explicit OtherConnection(const std::filesystem::path& file) { sqlite3_open(file.c_str(), &db_); }
    ~OtherConnection() { sqlite3_close_v2(db_); }
    OtherConnection(const OtherConnection&) = delete;
    OtherConnection& operator=(const OtherConnection&) = delete;
    void run(const char* sql) {
        ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    }

private:
    sqlite3* db_ = nullptr;
};

// The process's log while it lives: the character database's lines (info and up), and, when
// asked, the first statement the database traces held until `letGo`: a visit has then taken its
// first character and not committed yet.
class TestLog {
public:
    explicit TestLog(bool holdFirstStatement) : hold_(std::make_shared<Hold>(holdFirstStatement)) {
        const auto both =
            std::make_shared<MultiplexLogHandler>(std::vector<std::shared_ptr<LogHandler>>{captured_, hold_});
        previous_ = LoggingSystem::replaceFactoryForTesting([both](const std::string&) { return both; });
    }
    ~TestLog() {
        hold_->letGo.signal();  // never leave the database's queue held
        LoggingSystem::replaceFactoryForTesting(previous_);
    }
    TestLog(const TestLog&) = delete;
    TestLog& operator=(const TestLog&) = delete;

    std::vector<LogRecord> lines() const {
        std::vector<LogRecord> lines = captured_->records();
        std::erase_if(lines, [](const LogRecord& line) { return line.label != "db.character"; });
        return lines;
    }
    bool has(const std::string& message) const {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(), [&](const LogRecord& line) { return line.message == message; });
    }
    bool waitForHeldStatement() { return hold_->holding.waitFor(std::chrono::seconds(60)); }
    void letGo() { hold_->letGo.signal(); }

private:
    struct Hold final : LogHandler {
        // Without a hold it asks for nothing below the captured lines, so nothing is traced.
        explicit Hold(bool hold) : LogHandler(hold ? LogLevel::debug : LogLevel::info), hold(hold) {}
        void log(const LogRecord& record) override {
            if (!hold || record.label != "db.character" || record.level >= LogLevel::info) return;
            if (held.exchange(true)) return;
            holding.signal();
            letGo.wait();
        }
        const bool hold;
        std::atomic<bool> held{false};
        DispatchSemaphore holding;
        DispatchSemaphore letGo;
    };
    const std::shared_ptr<CapturingLogHandler> captured_ = std::make_shared<CapturingLogHandler>(LogLevel::info);
    const std::shared_ptr<Hold> hold_;
    LogHandlerFactory previous_;
};

class CharacterDatabaseRecorderTest : public ::testing::Test {
protected:
    // In memory: what is tested is how the writes fold, not how fast a disk takes them.
    TempFolder folder{"tw-test-", "/dev/shm"};
    int files_ = 0;  // each database a file of its own

    std::shared_ptr<CharacterDb> open(const std::string& file) {
        auto db = std::make_shared<CharacterDb>(folder.path() / file);
        seed(*db);
        return db;
    }
    std::vector<std::string> expectedRows(const std::vector<TWGameState>& frames) {
        auto db = open("OneByOne" + std::to_string(++files_) + ".sqlite");
        for (const auto& state : frames) writeFrameByItself(*db, state);
        return rows(db->path());
    }
};

// Records a database busy with something else does not reach yet fold into what waits; once it is
// free they are written, also when the recorder has gone meanwhile (its session ended), and the
// rows are those that writing each frame by itself gives.
TEST_F(CharacterDatabaseRecorderTest, FoldedRecordsWriteWhatFramesWrittenOneByOneWrite) {
    struct Case {
        const char* what;
        std::vector<Frame> frames;
        std::string name;
        std::int64_t picture;
    };
    const std::vector<Case> cases = {
        {"a full record, then a partial one",
         {{{}, {full("Ann", "female", "(3) Guild")}}, {{}, {partial("Ann", "Other")}}},
         "Ann",
         1583},
        {"a picture seen in a later frame than the record",
         {{{}, {full("Ann", "male")}}, {{player(1, "Ann", 120, {4, 5})}, {}}, {{}, {partial("Ann", std::nullopt)}}},
         "Ann",
         120},
        {"a picture seen, then a record",
         {{{player(1, "Ann", 120, {4, 5})}, {}}, {{}, {full("Ann", "female")}}},
         "Ann",
         120},
        {"a partial record first gives the default of anyone",
         {{{}, {partial("Ann", "Guild")}}, {{}, {full("Ann", "female")}}},
         "Ann",
         3013},
        {"the stored picture stays",
         {{{}, {full("Bob", "female")}}, {{}, {partial("Bob", "Guild")}}, {{}, {full("Cy", "female")}}},
         "Bob",
         700},
        {"the record's own frame's picture, then a record alone",
         {{{player(1, "Ann", 130)}, {full("Ann", "female"), partial("Ann", "Guild")}}, {{}, {full("Ann", "male")}}},
         "Ann",
         130},
        {"names differing in letter case share the first spelling's row",
         {{{player(1, "ann", 140)}, {}},
          {{}, {full("Ann", "female")}},
          {{player(2, "ANN", 141)}, {partial("aNN", "G")}}},
         "Ann",
         141},
        {"stand-ins and monsters leave the picture",
         {{{player(1, "Ann", 537), player(2, "Ann", 150, {}, MobileType::monster), player(3, "Bob", 3371)},
           {partial("Ann", "G"), partial("Bob", "G")}}},
         "Ann",
         3013},
        {"random frames", randomFrames(7, 300), "", 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const auto frames = states(test.frames);
        const auto expected = expectedRows(frames);
        auto db = open("Folded" + std::to_string(++files_) + ".sqlite");
        const auto held = stall(*db);
        {
            CharacterDatabaseRecorder recorder([db] { return db; });
            for (const auto& state : frames) recorder.record(state);
            EXPECT_LE(recorder.activity().blocksQueued, 2u);
        }
        held->signal();
        // Read between the recorder's writes: a second connection's read could make one of them fail.
        const auto written = [&] { return db->queue()->sync([&] { return rows(db->path()); }); };
        EXPECT_TRUE(eventually([&] { return written() == expected; }, std::chrono::seconds(60)))
            << testing::PrintToString(written()) << "\nwhere writing frame by frame gives\n"
            << testing::PrintToString(expected);
        if (!test.name.empty()) {
            const auto row = db->queue()->sync([&] { return db->getIfExists(test.name); });
            ASSERT_TRUE(row);
            EXPECT_EQ(row->imageId, test.picture);
        }
    }
}

// A burst of frames that redefine the mobiles (and now and then carry a record) while the database
// is busy costs the recorder a block to ask for the database and one per visit to its queue, not a
// block per frame; every character's newest picture and every record then land.
TEST_F(CharacterDatabaseRecorderTest, ABurstOfFramesRedefiningTheMobilesQueuesABoundedNumberOfBlocks) {
    constexpr int kFrames = 500;
    constexpr std::size_t kNames = 40;
    std::vector<Frame> burst(kFrames);
    for (int frame = 0; frame < kFrames; ++frame) {
        for (std::uint8_t id = 0; id < 8; ++id) {
            const std::size_t name = (static_cast<std::size_t>(frame) * 8 + id) % kNames;
            burst[frame].mobiles.push_back(player(id, "Walker" + std::to_string(name),
                                                  static_cast<std::uint16_t>(1000 + frame),
                                                  {static_cast<std::uint8_t>(frame), id}));
        }
        if (frame % 7 == 0) burst[frame].lines.push_back(full("Walker" + std::to_string(frame % kNames), "female"));
        if (frame % 11 == 0) burst[frame].lines.push_back(partial("Scout" + std::to_string(frame), "Guild"));
    }
    const auto frames = states(burst);
    const auto expected = expectedRows(frames);
    const std::size_t names = kNames + (kFrames + 10) / 11;  // the walkers and the scouts

    auto db = open("Folded.sqlite");
    const auto gate = stall(*db);
    CharacterDatabaseRecorder recorder([db] { return db; });
    for (const auto& state : frames) recorder.record(state);
    const auto held = recorder.activity();
    EXPECT_LE(held.blocksQueued, 2u);
    EXPECT_EQ(held.namesWaiting, names);
    gate->signal();

    ASSERT_TRUE(eventually([&] { return !recorder.activity().draining; }, std::chrono::seconds(60)));
    EXPECT_LE(recorder.activity().blocksQueued, 1 + names);  // a visit writes at least one character
    EXPECT_EQ(recorder.activity().namesWaiting, 0u);
    EXPECT_EQ(rows(db->path()), expected);
}

// A flood of frames that name new characters (eight player mobiles a frame, each a name never
// seen) while the database is busy leaves at most the bound waiting: the records of names beyond
// it are dropped and counted, a name already waiting still takes its newer records, and the drop
// is logged once, when the backlog is written.
TEST_F(CharacterDatabaseRecorderTest, AFloodOfNewNamesLeavesAtMostTheBoundWaiting) {
    constexpr std::size_t kNames = 50'000;
    constexpr std::size_t kBound = CharacterDatabaseRecorder::kMaxWaiting;
    auto db = open("Flood.sqlite");
    TestLog log(false);
    const auto gate = stall(*db);
    CharacterDatabaseRecorder recorder([db] { return db; });
    TWGameState state{OnlineList()};
    for (std::size_t name = 0; name < kNames; name += 8) {
        Frame eight;
        for (std::uint8_t id = 1; id <= 8; ++id)
            eight.mobiles.push_back(player(id, "Flood" + std::to_string(name + id - 1), 100));
        state = after(state, eight);
        recorder.record(state);
    }
    state = after(state, Frame{{}, {full("Flood0", "female", "(0)", "Orc"), full("Latecomer", "male")}});
    recorder.record(state);
    const auto flooded = recorder.activity();
    EXPECT_EQ(flooded.namesWaiting, kBound);
    EXPECT_EQ(flooded.recordsDropped, kNames - kBound + 1);
    gate->signal();

    ASSERT_TRUE(eventually([&] { return !recorder.activity().draining; }, std::chrono::seconds(60)));
    EXPECT_EQ(rows(db->path()).size(), kBound + 2);  // and the two seeded rows
    const auto first = db->queue()->sync([&] { return db->getIfExists("Flood0"); });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->race, "Orc");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].metadata.at("dropped"), std::to_string(kNames - kBound + 1));
}

// Another program holds the file (a database browser's exclusive transaction) while a few thousand
// new names arrive: they keep waiting, the recorder keeps trying without a line per try, and once
// the file is free every one of them is written. The log tells when the writing stopped (and why)
// and when it resumed.
TEST_F(CharacterDatabaseRecorderTest, ADatabaseAnotherProgramHoldsPausesTheWritingAndLosesNothing) {
    constexpr std::size_t kNames = 5'000;
    auto db = open("Held.sqlite");
    TestLog log(false);
    OtherConnection browser(db->path());
    browser.run("BEGIN EXCLUSIVE;");
    CharacterDatabaseRecorder recorder([db] { return db; });
    TWGameState state{OnlineList()};
    for (std::size_t name = 0; name < kNames; name += 8) {
        state = after(state, newNames("Held", name, 8));
        recorder.record(state);
    }
    const std::string stopped = "Could not store characters; they wait and are tried again";
    ASSERT_TRUE(eventually([&] { return log.has(stopped); }));
    const auto tries = recorder.activity().blocksQueued;
    ASSERT_TRUE(eventually([&] { return recorder.activity().blocksQueued >= tries + 2; }));
    EXPECT_EQ(recorder.activity().namesWaiting, kNames);
    browser.run("COMMIT;");

    ASSERT_TRUE(eventually([&] { return !recorder.activity().draining; }, std::chrono::seconds(60)));
    EXPECT_EQ(rows(db->path()).size(), kNames + 2);  // and the two seeded rows
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, stopped);
    EXPECT_NE(lines[0].metadata.at("error").find("database is locked"), std::string::npos);
    EXPECT_EQ(lines[1].message, "Storing characters again");
    EXPECT_EQ(lines[1].metadata.at("waited"), std::to_string(kNames));
}

// A visit whose commit fails (another connection reads the file) puts what it took back under the
// records that arrived while it wrote: they are newer, and the rows come out as writing every frame
// by itself gives.
TEST_F(CharacterDatabaseRecorderTest, RecordsThatArriveWhileAVisitFailsStayNewerThanWhatItTook) {
    struct Case {
        const char* what;
        std::vector<Frame> before;  // recorded before the visit starts
        std::vector<Frame> during;  // recorded while it writes
    };
    auto random = randomFrames(11, 40);
    const std::vector<Case> cases = {
        {"a full record, then a partial one under another spelling",
         {{{}, {full("Ann", "female", "(3) Guild")}}},
         {{{}, {partial("ANN", "Other")}}}},
        {"a picture, then a record", {{{player(1, "Ann", 120, {4, 5})}, {}}}, {{{}, {full("ann", "male")}}}},
        {"a partial record keeps the default of anyone",
         {{{}, {partial("Ann", "G")}}},
         {{{}, {full("Ann", "female")}}}},
        {"random frames", {random.begin(), random.begin() + 20}, {random.begin() + 20, random.end()}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        std::vector<Frame> all = test.before;
        all.insert(all.end(), test.during.begin(), test.during.end());
        const auto frames = states(all);
        const auto expected = expectedRows(frames);
        auto db = open("Refolded" + std::to_string(++files_) + ".sqlite");
        OtherConnection reader(db->path());
        reader.run("BEGIN; SELECT count(*) FROM characters;");
        {
            TestLog log(true);
            CharacterDatabaseRecorder recorder([db] { return db; });
            for (std::size_t frame = 0; frame < test.before.size(); ++frame) recorder.record(frames[frame]);
            ASSERT_TRUE(log.waitForHeldStatement());
            for (std::size_t frame = test.before.size(); frame < frames.size(); ++frame) recorder.record(frames[frame]);
            log.letGo();
            ASSERT_TRUE(
                eventually([&] { return log.has("Could not store characters; they wait and are tried again"); }));
            reader.run("COMMIT;");
            ASSERT_TRUE(eventually([&] { return !recorder.activity().draining; }, std::chrono::seconds(60)));
        }
        EXPECT_EQ(rows(db->path()), expected);
    }
}

}  // namespace
