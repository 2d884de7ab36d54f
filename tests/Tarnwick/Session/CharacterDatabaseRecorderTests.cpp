// The character-database recorder against a real database file: what it writes for frames that
// pile up behind a busy database, compared with writing the same frames one at a time; how many
// blocks and commits a burst of frames costs it; how much a flood of new names, short or long,
// leaves waiting and adds to the file, also over several sessions; a database another connection
// holds, which pauses the writing and loses nothing; and the quit, which gives what waits one last,
// short chance and writes nothing after it.

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/Logging.h"
#include "Tarnwick/Accounts/CharacterDb.h"
#include "Tarnwick/Session/CharacterDatabaseRecorder.h"
#include "tests/Tarnwick/Session/CharacterDbTestLog.h"
#include "tests/Tarnwick/Session/CharacterFrames.h"
#include "tests/Tarnwick/Session/FakeLabelConfiguration.h"
#include "tests/support/Eventually.h"
#include "tests/support/FaultVfs/FaultVfs.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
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

// Records frames of eight full records each, under the new names `prefix` + 0 to `prefix` +
// `count` - 1.
void recordNewNames(const CharacterDatabaseRecorder& recorder, const std::string& prefix, std::size_t count) {
    TWGameState state{OnlineList()};
    for (std::size_t name = 0; name < count; name += 8) {
        state = after(state, newNames(prefix, name, std::min<std::size_t>(8, count - name)));
        recorder.record(state);
    }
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
    CharacterDbTestLog log(false);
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
    CharacterDbTestLog log(false);
    OtherConnection browser(db->path());
    browser.run("BEGIN EXCLUSIVE;");
    CharacterDatabaseRecorder recorder([db] { return db; });
    recordNewNames(recorder, "Held", kNames);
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
            CharacterDbTestLog log(true);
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

// A full record whose every text is `length` bytes long (the name starts with `prefix`).
std::string longRecord(const std::string& prefix, std::size_t number, std::size_t length) {
    std::string name = prefix + std::to_string(number);
    name.resize(length, 'n');
    return full(name, "male", std::string(length, 'c'), std::string(length, 'r'), std::string(length, 't'));
}

// Records long new records `first` to `first` + `count` - 1 in batches, each written (or dropped)
// before the next, so that what waits never bounds what is written: only the file's budget does.
void floodLongRecords(const CharacterDatabaseRecorder& recorder, TWGameState& state, std::size_t first,
                      std::size_t count) {
    constexpr std::size_t kBatch = 500;
    for (std::size_t from = first; from < first + count; from += kBatch) {
        for (std::size_t name = from; name < std::min(from + kBatch, first + count); ++name) {
            state = after(state, Frame{{}, {longRecord("Grow", name, CharacterDataUpdate::kMaxTextBytes)}});
            recorder.record(state);
        }
        ASSERT_TRUE(eventually([&] { return !recorder.activity().draining; }, std::chrono::seconds(60)));
    }
}

// The most rows of long records (see longRecord) that new names may add to the file in `seconds`:
// a row takes its name twice (the row and the index) and its three other long texts of the budget,
// and a little more.
std::size_t longRowsAllowed(double seconds) {
    const std::size_t rowBytes = 5 * CharacterDataUpdate::kMaxTextBytes;
    return static_cast<std::size_t>(
        (CharacterDatabaseRecorder::kNewRowBurstBytes + seconds * CharacterDatabaseRecorder::kNewRowBytesPerSecond) /
        static_cast<double>(rowBytes));
}

// Counts the commits of every connection opened while it lives.
class CommitCounter {
public:
    CommitCounter() {
        count().store(0);
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
    }
    ~CommitCounter() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install)); }
    CommitCounter(const CommitCounter&) = delete;
    CommitCounter& operator=(const CommitCounter&) = delete;
    std::uint64_t commits() const { return count().load(); }
    void reset() { count().store(0); }

private:
    static std::atomic<std::uint64_t>& count() {
        static std::atomic<std::uint64_t> value{0};
        return value;
    }
    static int install(sqlite3* db, const char**, const void*) {
        sqlite3_commit_hook(
            db,
            [](void*) {
                ++count();
                return 0;
            },
            nullptr);
        return SQLITE_OK;
    }
};

// A visit writes its many rows in one transaction: one commit, not one a row.
TEST_F(CharacterDatabaseRecorderTest, AVisitOfManyRowsCommitsOnce) {
    constexpr std::size_t kNames = 400;
    CommitCounter counter;
    auto db = open("Commits.sqlite");
    const auto gate = stall(*db);
    // One visit takes the whole backlog, however slow this machine is.
    CharacterDatabaseRecorder recorder([db] { return db; }, {.visitBudget = std::chrono::minutes(10)});
    recordNewNames(recorder, "Commit", kNames);
    counter.reset();
    gate->signal();
    ASSERT_TRUE(eventually([&] { return !recorder.activity().draining; }, std::chrono::seconds(60)));
    EXPECT_EQ(rows(db->path()).size(), kNames + 2);
    EXPECT_EQ(counter.commits(), 1u);
}

// Records with a text longer than any real character's are dropped and counted, never waiting; a
// flood of long records that fit leaves at most the byte bound waiting, far fewer characters than
// the bound in characters, and drops (and counts) the rest.
TEST_F(CharacterDatabaseRecorderTest, AFloodOfLongRecordsLeavesAtMostTheByteBoundWaiting) {
    constexpr std::size_t kLimit = CharacterDataUpdate::kMaxTextBytes;
    auto db = open("Long.sqlite");
    CharacterDbTestLog log(false);
    const auto gate = stall(*db);
    CharacterDatabaseRecorder recorder([db] { return db; });
    TWGameState state{OnlineList()};
    // Too long: a name, then a clan, then a tattoo beyond the limit, and a mobile's name.
    state = after(state, Frame{{player(1, std::string(kLimit + 1, 'm'), 100)},
                               {full(std::string(kLimit + 1, 'a'), "male"),
                                full("Clanned", "male", std::string(kLimit + 1, 'c')),
                                full("Tattooed", "male", "(0)", "Human", std::string(20'000, 't'))}});
    recorder.record(state);
    EXPECT_EQ(recorder.activity().namesWaiting, 0u);
    EXPECT_EQ(recorder.activity().recordsDropped, 4u);

    constexpr std::size_t kRecords = 10'000;
    for (std::size_t name = 0; name < kRecords; ++name) {
        state = after(state, Frame{{}, {longRecord("Long", name, kLimit)}});
        recorder.record(state);
    }
    const auto flooded = recorder.activity();
    EXPECT_LE(flooded.bytesWaiting, CharacterDatabaseRecorder::kMaxWaitingBytes);
    EXPECT_GE(flooded.bytesWaiting, CharacterDatabaseRecorder::kMaxWaitingBytes - 8 * kLimit);
    // Each waiting record holds at least its five long texts and its name twice.
    EXPECT_LE(flooded.namesWaiting, CharacterDatabaseRecorder::kMaxWaitingBytes / (6 * kLimit));
    EXPECT_EQ(flooded.recordsDropped, 4 + kRecords - flooded.namesWaiting);
    gate->signal();

    ASSERT_TRUE(eventually([&] { return !recorder.activity().draining; }, std::chrono::seconds(60)));
    EXPECT_EQ(recorder.activity().bytesWaiting, 0u);
    EXPECT_EQ(rows(db->path()).size(), flooded.namesWaiting + 2);
    std::map<std::string, std::string> dropped;
    for (const auto& line : log.lines()) dropped[line.message] = line.metadata.count("dropped") ? line.metadata.at("dropped") : "";
    EXPECT_EQ(dropped["Dropped the records of characters: a text was too long"], "4");
    EXPECT_EQ(dropped["Dropped the records of characters: too many waited to be written"],
              std::to_string(kRecords - flooded.namesWaiting));
}

// New names keep coming, never too many at once: the file takes the session's burst of new rows,
// then only what the rate lets in, and drops (and counts, and logs now and then) the rest, while a
// name already stored still takes its newer record. A real scene, a few hundred players told about again and again,
// is written whole.
TEST_F(CharacterDatabaseRecorderTest, NewNamesStopGrowingTheFileAtTheBoundWhileKnownNamesUpdate) {
    constexpr std::size_t kLimit = CharacterDataUpdate::kMaxTextBytes;
    {
        SCOPED_TRACE("a busy scene");
        auto db = open("Scene.sqlite");
        CharacterDatabaseRecorder recorder([db] { return db; });
        TWGameState state{OnlineList()};
        // A minute of frames at twenty a second: 300 players come into view over it, each told
        // about (picture, clan, details) over and over.
        for (std::size_t frame = 0; frame < 1'200; ++frame) {
            Frame next;
            const std::size_t first = frame / 4;
            for (std::uint8_t id = 0; id < 8; ++id)
                next.mobiles.push_back(player(id, "Local" + std::to_string((first + id) % 300),
                                              static_cast<std::uint16_t>(200 + id)));
            next.lines.push_back(full("Local" + std::to_string(frame % 300), frame % 2 ? "male" : "female"));
            next.lines.push_back(partial("Local" + std::to_string((frame * 7) % 300), "Guild"));
            state = after(state, next);
            recorder.record(state);
        }
        ASSERT_TRUE(eventually([&] { return !recorder.activity().draining; }, std::chrono::seconds(60)));
        EXPECT_EQ(rows(db->path()).size(), 300u + 2);
        EXPECT_EQ(recorder.activity().recordsDropped, 0u);
    }

    auto db = open("Growth.sqlite");
    const auto before = std::filesystem::file_size(db->path());
    CharacterDbTestLog log(false);
    CharacterDatabaseRecorder recorder([db] { return db; });
    const auto start = std::chrono::steady_clock::now();
    TWGameState state{OnlineList()};
    constexpr std::size_t kRecords = 4'000;
    floodLongRecords(recorder, state, 0, kRecords);
    state = after(state, Frame{{}, {full("Cy", "female", "(0)", "Dwarf")}});
    recorder.record(state);
    ASSERT_TRUE(eventually([&] { return !recorder.activity().draining; }, std::chrono::seconds(60)));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const std::size_t rowBytes = 5 * kLimit;
    const std::size_t written = rows(db->path()).size() - 2;
    EXPECT_LE(written, longRowsAllowed(seconds) + 1);
    EXPECT_GE(written, CharacterDatabaseRecorder::kNewRowBurstBytes / (rowBytes + 200));
    EXPECT_LT(written, kRecords);
    EXPECT_EQ(recorder.activity().recordsDropped, kRecords - written);
    EXPECT_LE(std::filesystem::file_size(db->path()) - before, 20u * 1000 * 1000);
    const auto cy = db->queue()->sync([&] { return db->getIfExists("Cy"); });
    ASSERT_TRUE(cy);
    EXPECT_EQ(cy->race, "Dwarf");
    EXPECT_EQ(cy->imageId, 710);  // the stored picture stays
    // Eight backlogs that each dropped some make one line at once and, once the drops' interval
    // is over, one more with the rest: every drop is told, never a line per backlog.
    const std::string notStored = "Did not store new characters: the program added as many as it may";
    const auto told = [&] {
        std::uint64_t dropped = 0;
        std::size_t lines = 0;
        for (const auto& line : log.lines()) {
            if (line.message != notStored) continue;
            ++lines;
            dropped += std::stoull(line.metadata.at("dropped"));
        }
        return std::pair(lines, dropped);
    };
    EXPECT_LE(told().first, 1u);
    ASSERT_TRUE(eventually([&] { return told().second == kRecords - written; }, std::chrono::seconds(60)));
    EXPECT_EQ(told().first, 2u);
}

// The file's budget of new rows is the program's, not a session's: a session that ends and a new
// log-in, then two game windows side by side, together add no more than one burst, each made as a
// session makes its recorder. The budget's clock stands still, so that no refill (which a slow run
// would make large) hides a second burst: the sessions after the first store none of their new
// names. Each session tells the new names it could not store.
TEST_F(CharacterDatabaseRecorderTest, EverySessionOfTheProgramSharesOneBudgetOfNewRows) {
    auto db = open("Sessions.sqlite");
    CharacterDbTestLog log(false);
    const CharacterDatabaseRecorder::Options stillClock{
        .newRowClock = [] { return std::chrono::steady_clock::time_point{} + std::chrono::hours(1); }};
    TWGameState state{OnlineList()};
    std::size_t named = 0;
    std::uint64_t dropped = 0;
    std::size_t writtenByTheFirst = 0;
    {
        SCOPED_TRACE("the first session");
        CharacterDatabaseRecorder first([db] { return db; }, stillClock);
        // More than the burst holds.
        constexpr std::size_t kRecords = 4'000;
        floodLongRecords(first, state, named, kRecords);
        named += kRecords;
        dropped += first.activity().recordsDropped;
        EXPECT_GT(first.activity().recordsDropped, 0u);
        writtenByTheFirst = rows(db->path()).size() - 2;
    }
    {
        SCOPED_TRACE("two sessions side by side, after it");
        CharacterDatabaseRecorder left([db] { return db; }, stillClock);
        CharacterDatabaseRecorder right([db] { return db; }, stillClock);
        constexpr std::size_t kRecords = 250;
        for (int turn = 0; turn < 4; ++turn) {
            floodLongRecords(turn % 2 ? right : left, state, named, kRecords);
            named += kRecords;
        }
        EXPECT_EQ(left.activity().recordsDropped + right.activity().recordsDropped, 4 * kRecords);
        dropped += left.activity().recordsDropped + right.activity().recordsDropped;
    }
    const std::size_t written = rows(db->path()).size() - 2;
    EXPECT_EQ(written, writtenByTheFirst);
    EXPECT_LE(written, longRowsAllowed(0) + 1);
    EXPECT_EQ(dropped, named - written);
    const auto told = [&] {
        std::uint64_t count = 0;
        for (const auto& line : log.lines()) {
            if (line.message == "Did not store new characters: the program added as many as it may")
                count += std::stoull(line.metadata.at("dropped"));
        }
        return count;
    };
    EXPECT_TRUE(eventually([&] { return told() == dropped; }, std::chrono::seconds(60))) << told();
}

// A visit still writing when the quit's last chance ends takes no further character: nothing
// reaches the file once the quit has returned, and the line counts just what the file lacks.
TEST_F(CharacterDatabaseRecorderTest, AVisitUnderWayWhenTheQuitEndsWritesNothingAfterIt) {
    constexpr std::size_t kNames = 500;
    auto db = open("QuitMidVisit.sqlite");
    CharacterDbTestLog log(true);
    // One visit would take every name, however slow this machine is.
    CharacterDatabaseRecorder recorder([db] { return db; }, {.visitBudget = std::chrono::minutes(10)});
    recordNewNames(recorder, "Late", kNames);
    ASSERT_TRUE(log.waitForHeldStatement());
    constexpr auto kPatience = std::chrono::milliseconds(200);
    std::atomic<bool> returned{false};
    std::size_t rowsAtReturn = 0;
    std::thread quit([&] {
        CharacterDatabaseRecorder::storeWaitingBeforeQuit(kPatience);
        rowsAtReturn = rows(db->path()).size();
        returned = true;
    });
    // The visit goes on only once the quit's last chance is over, however late the quit's thread
    // runs; the quit waits for it meanwhile.
    const bool over = eventually([&] { return recorder.activity().closed; }, std::chrono::seconds(60));
    EXPECT_FALSE(returned);
    log.letGo();
    quit.join();
    ASSERT_TRUE(over);
    ASSERT_TRUE(returned);
    const auto later = db->queue()->sync([&] { return rows(db->path()).size(); });
    EXPECT_EQ(later, rowsAtReturn);
    const auto lines = log.lines();
    const auto quitLine = std::find_if(lines.begin(), lines.end(), [](const LogRecord& line) {
        return line.message == "Could not store characters before quitting; they are lost";
    });
    const std::size_t notStored = quitLine == lines.end() ? 0 : std::stoull(quitLine->metadata.at("notStored"));
    EXPECT_EQ(notStored, kNames - (later - 2));
    EXPECT_EQ(later, 2u);  // the visit rolled back what it had begun
}

// Another program that writes the file in short transactions now and then makes some visits
// fail; a run of failures that ends within a second is not worth a line, and nothing is lost.
TEST_F(CharacterDatabaseRecorderTest, ShortCollisionsWithAnotherProgramLogNothing) {
    auto db = open("Collisions.sqlite");
    CharacterDbTestLog log(false);
    OtherConnection other(db->path());
    CharacterDatabaseRecorder recorder([db] { return db; });
    TWGameState state{OnlineList()};
    std::size_t named = 0;
    for (int hold = 0; hold < 5; ++hold) {
        other.run("BEGIN EXCLUSIVE;");
        const auto tries = recorder.activity().blocksQueued;
        state = after(state, newNames("Short", named, 8));
        named += 8;
        recorder.record(state);
        // A visit has been tried (and failed) against the held file.
        ASSERT_TRUE(eventually([&] { return recorder.activity().blocksQueued >= tries + 3; }));
        other.run("COMMIT;");
        ASSERT_TRUE(eventually([&] { return !recorder.activity().draining; }, std::chrono::seconds(60)));
    }
    EXPECT_EQ(rows(db->path()).size(), named + 2);
    EXPECT_TRUE(log.lines().empty()) << log.lines().front().message;
}

// At the quit, what waits gets one last try within a short bound: with the file free it is all
// written; with the file held elsewhere the quit does not wait past the bound and says how many
// characters were not stored, and why.
TEST_F(CharacterDatabaseRecorderTest, TheQuitStoresWhatWaitsOrSaysHowManyWereNotStored) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "the file held" : "the file free");
        constexpr std::size_t kNames = 500;
        auto db = open(std::string("Quit") + (held ? "Held" : "Free") + ".sqlite");
        CharacterDbTestLog log(false);
        OtherConnection browser(db->path());
        browser.run("BEGIN EXCLUSIVE;");
        {
            CharacterDatabaseRecorder recorder([db] { return db; });
            recordNewNames(recorder, "Quit", kNames);
            // The first visit failed and the next waits behind its delay.
            const auto tries = recorder.activity().blocksQueued;
            ASSERT_TRUE(eventually([&] { return recorder.activity().blocksQueued >= tries + 1; }));
            ASSERT_TRUE(eventually([&] { return recorder.activity().blocksQueued >= 3; }));
        }
        if (!held) browser.run("COMMIT;");
        // Held, the quit gives up after its patience; free, it ends once all is written (the
        // patience only has to outlast a slow, busy machine).
        const auto patience = held ? std::chrono::milliseconds(700) : std::chrono::milliseconds(60'000);
        const auto start = std::chrono::steady_clock::now();
        CharacterDatabaseRecorder::storeWaitingBeforeQuit(patience);
        if (held) EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        const auto lines = log.lines();
        const auto quitLine =
            std::find_if(lines.begin(), lines.end(), [](const LogRecord& line) {
                return line.message == "Could not store characters before quitting; they are lost";
            });
        if (held) {
            ASSERT_NE(quitLine, lines.end());
            EXPECT_EQ(quitLine->metadata.at("notStored"), std::to_string(kNames));
            EXPECT_NE(quitLine->metadata.at("error").find("database is locked"), std::string::npos);
            browser.run("COMMIT;");
            EXPECT_EQ(rows(db->path()).size(), 2u);
        } else {
            EXPECT_EQ(quitLine, lines.end());
            EXPECT_EQ(rows(db->path()).size(), kNames + 2);
        }
    }
}

// A read or write of the file fails somewhere in a visit (an I/O error, a full disk), and SQLite
// may roll the whole transaction back at once (as it does on an I/O error) or only the statement
// (as on a full disk): for every place in the visit, no statement runs after the failure, so no
// stored row ever ends with a default picture it did not have, and once the faults stop every
// record is written as writing the frames one by one writes it.
TEST_F(CharacterDatabaseRecorderTest, AFailedReadOrWriteInAVisitNeverWritesARowWithoutItsLookUp) {
    FaultVfs vfs;
    // Stored names told about without a picture (their stored pictures stand), new ones, and a
    // picture alone.
    const auto frames = states({{{}, {full("Bob", "female"), partial("Cy", "Guild"), full("Dee", "female")}},
                                {{player(1, "Eve", 160, {7})}, {partial("Fay", std::nullopt), full("Cy", "male")}}});
    const auto expected = expectedRows(frames);
    std::uint64_t visitReads = 0;
    std::uint64_t visitWrites = 0;
    const auto run = [&](const std::function<void()>& fault) {
        auto db = open("Faults" + std::to_string(++files_) + ".sqlite");
        // Another program changes the file, so that the visit reads its pages from the file again
        // (its look-ups among them) rather than from what the connection kept of them.
        OtherConnection(db->path()).run("PRAGMA user_version = 1;");
        {
            // One visit takes every record, however slow this machine is, so that each run makes the
            // same reads and writes.
            CharacterDatabaseRecorder recorder([db] { return db; }, {.visitBudget = std::chrono::minutes(10)});
            const auto gate = stall(*db);
            for (const auto& state : frames) recorder.record(state);
            const auto reads = vfs.reads();
            const auto writes = vfs.writes();
            fault();
            gate->signal();
            EXPECT_TRUE(eventually([&] { return !recorder.activity().draining; }, std::chrono::seconds(60)));
            visitReads = vfs.reads() - reads;
            visitWrites = vfs.writes() - writes;
        }
        vfs.clearFaults();
        return db->queue()->sync([&] { return rows(db->path()); });
    };
    // How many reads and writes the visit makes, faults aside.
    ASSERT_EQ(run([] {}), expected);
    const std::uint64_t faultlessReads = visitReads;
    const std::uint64_t faultlessWrites = visitWrites;
    ASSERT_GT(faultlessReads, 0u);
    ASSERT_GT(faultlessWrites, 0u);

    struct Pass {
        const char* what;
        bool read;
        int code;
    };
    for (const Pass pass : {Pass{"a read fails (SQLite rolls the transaction back)", true, SQLITE_IOERR_READ},
                            Pass{"a write fails (SQLite rolls the transaction back)", false, SQLITE_IOERR_WRITE},
                            Pass{"the disk is full (SQLite undoes the statement)", false, SQLITE_FULL}}) {
        std::uint64_t fired = 0;
        for (std::uint64_t n = 1; n <= (pass.read ? faultlessReads : faultlessWrites); ++n) {
            SCOPED_TRACE(std::string(pass.what) + ", the fault at " + std::to_string(n));
            const auto injected = vfs.faultsInjected();
            EXPECT_EQ(run([&] {
                          if (pass.read) {
                              vfs.failNthRead(n, pass.code);
                          } else {
                              vfs.failNthWrite(n, pass.code);
                          }
                      }),
                      expected);
            // The visit that fails may do less than a whole one (a failed write ends it sooner).
            if (vfs.faultsInjected() == injected) break;
            ++fired;
        }
        EXPECT_GE(fired * 2, pass.read ? faultlessReads : faultlessWrites);
    }
}

}  // namespace
