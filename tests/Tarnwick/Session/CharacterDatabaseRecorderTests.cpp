// The character-database recorder against a real database file: what it writes for frames that
// pile up behind a busy database, compared with writing the same frames one at a time, and how
// many blocks a burst of frames costs it.

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Accounts/CharacterDb.h"
#include "Tarnwick/Session/CharacterDatabaseRecorder.h"
#include "tests/Tarnwick/Session/FakeLabelConfiguration.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

class NoItems final : public ItemDefinitionSource {
public:
    ItemDefinition itemDefinition(std::uint32_t) override { return {}; }
};

struct Frame {
    std::vector<FrameMobileDefinition> mobiles;
    std::vector<std::string> lines;
};

FrameMobileDefinition player(std::uint8_t id, std::string name, std::uint16_t image,
                             std::vector<std::uint8_t> colors = {}, MobileType type = MobileType::player) {
    return FrameMobileDefinition{id, type, image, std::move(name), colors};
}

// The backend information line (race, sex, clan field, tattoo).
std::string full(const std::string& name, const std::string& sex, const std::string& clan = "(0)",
                 const std::string& race = "Human", const std::string& tattoo = "Rose") {
    return "¬be¬in¬pn" + name + "¬pn\t" + race + "\t" + sex + "\tFighter\t" + clan + "\t3\tx\t" + tattoo + "\ty";
}

// The information line the player sees (name and, maybe, clan).
std::string partial(const std::string& name, const std::optional<std::string>& clan) {
    if (!clan) return "¬in¬pn" + name + "¬pn is not in a clan.";
    return "¬in¬pn" + name + "¬pn is in the clan ¬cn" + *clan + "¬cn.";
}

std::vector<TWGameState> states(const std::vector<Frame>& frames) {
    NoItems items;
    const auto labels = std::make_shared<FakeLabelConfiguration>();
    TWGameState previous{OnlineList()};
    std::vector<TWGameState> result;
    std::uint32_t number = 0;
    for (const Frame& frame : frames) {
        UdpFrame udp;
        udp.frameNumber = ++number;
        udp.mobileDefinitions = frame.mobiles;
        TextSegment segment;
        segment.messages = frame.lines;
        previous = TWGameState(previous, udp, {segment}, {}, labels, {}, items);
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
        auto stall = std::make_shared<DispatchSemaphore>();
        db->queue()->async([stall] { stall->wait(); });
        {
            CharacterDatabaseRecorder recorder([db] { return db; });
            for (const auto& state : frames) recorder.record(state);
            EXPECT_LE(recorder.activity().blocksQueued, 2u);
        }
        stall->signal();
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
    auto stall = std::make_shared<DispatchSemaphore>();
    db->queue()->async([stall] { stall->wait(); });
    CharacterDatabaseRecorder recorder([db] { return db; });
    for (const auto& state : frames) recorder.record(state);
    const auto held = recorder.activity();
    EXPECT_LE(held.blocksQueued, 2u);
    EXPECT_EQ(held.namesWaiting, names);
    stall->signal();

    ASSERT_TRUE(eventually([&] { return !recorder.activity().draining; }, std::chrono::seconds(60)));
    const auto visits =
        (names + CharacterDatabaseRecorder::kNamesPerVisit - 1) / CharacterDatabaseRecorder::kNamesPerVisit;
    EXPECT_LE(recorder.activity().blocksQueued, 1 + visits);
    EXPECT_EQ(recorder.activity().namesWaiting, 0u);
    EXPECT_EQ(rows(db->path()), expected);
}

}  // namespace
