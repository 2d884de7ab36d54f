/*
 * Checks a character's label lists from the change in memory to the JSON file and back. The
 * fixture gives each configuration a store that counts its writes, a callback that collects
 * failure reports and a save delay of one hour, so outside the one test that shortens the delay a
 * file is written by an explicit save or by the release of its owner, not by the timer. Saved
 * files are read back through the store's own decoder, so lists are compared and not JSON text.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "Platform/Logging/Logging.h"
#include "Tarnwick/Accounts/LabelListLoader.h"
#include "TempFolder.h"

namespace {

using namespace std::chrono_literals;
using Sets = std::vector<LabeledCharacterSet>;

// The real store, counting its writes.
class CountingStore : public LabelListStore {
public:
    using LabelListStore::LabelListStore;
    // The count goes up only after the real save has returned, so a waiter that sees it can read
    // the finished file, and a save that throws is not counted. The lock is needed because a save
    // can run on a queue's thread while the test waits.
    void saveLabelList(std::string_view name, const Sets& sets, bool setAside) const override {
        LabelListStore::saveLabelList(name, sets, setAside);
        std::lock_guard guard(mutex_);
        ++writes_;
        changed_.notify_all();
    }
    int writes() const {
        std::lock_guard guard(mutex_);
        return writes_;
    }
    // Returns false after ten seconds without enough writes. The condition is tested before the
    // first wait, so a write that came earlier is not missed.
    bool waitForWrites(int count) const {
        std::unique_lock guard(mutex_);
        return changed_.wait_for(guard, 10s, [&] { return writes_ >= count; });
    }

private:
    // These members are mutable because the store's save method is const and still has to count.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int writes_ = 0;
};

class LabelListTest : public ::testing::Test {
protected:
    // The report callback captures the fixture, so a configuration must not outlive its test. The
    // tests keep theirs in local variables, which go before the fixture does, even when the
    // release itself saves.
    LabelConfiguration::Options options(DispatchDuration delay = 1h) {
        return {.store = store,
                .reportSaveFailure = [this](const std::string& m) { reports.push_back(m); },
                .saveDelay = delay,
                .saveQueue = nullptr,
                .setAsideExistingFile = false};
    }
    std::shared_ptr<LabelConfiguration> make(const Sets& sets = LabeledCharacterSet::defaultSets()) {
        return LabelConfiguration::create("Ann", sets, options());
    }
    // The file name is the character's name in lower case: "Ann" is saved as ann.json.
    Sets savedSets(const std::string& fileName = "ann.json") {
        return LabelListStore::decode(readFile(labels / fileName));
    }

    // The order of these members matters: the labels path is built from the folder, and the store
    // from that path.
    TempFolder folder;
    std::filesystem::path labels = folder.path() / "labels";
    std::shared_ptr<CountingStore> store = std::make_shared<CountingStore>(labels);
    std::vector<std::string> reports;
};

TEST_F(LabelListTest, AnswersStatusLabelAndColour) {
    auto labels = make();
    labels->setLabel("green", "Bo");
    labels->block("Cy");
    labels->ignore("Di");
    EXPECT_EQ(labels->status("Bo"), LabelStatus::labeled("green"));
    EXPECT_EQ(labels->label("Bo"), "green");
    EXPECT_EQ(labels->color("Bo"), LabelColor::green);
    EXPECT_EQ(labels->status("Cy"), LabelStatus::blocked());
    // Blocking is a status of its own and gives neither a label nor a colour, though the name is
    // saved in a list called BLOCK.
    EXPECT_EQ(labels->label("Cy"), std::nullopt);
    EXPECT_EQ(labels->color("Cy"), std::nullopt);
    EXPECT_EQ(labels->status("Di"), LabelStatus::ignored());
    EXPECT_EQ(labels->status("bo"), LabelStatus::notLabeled());  // names are used exactly as given
    EXPECT_EQ(labels->allLabels(), (std::vector<std::string>{"red", "orange", "green", "blue", "purple"}));
}

TEST_F(LabelListTest, CyclingStepsThroughTheColours) {
    struct Case {
        std::optional<std::string> from;
        bool backwards;
        std::optional<std::string> to;
    };
    // The colours run red, orange, green, blue, purple. A step past either end removes the label:
    // purple forwards and red backwards both give none. From no label, and from BLOCK or IGNORE,
    // the first step is red in the directions tried here, so going backwards from none does not
    // start at purple.
    const Case cases[] = {
        {std::nullopt, false, "red"},    {std::nullopt, true, "red"}, {"red", false, "orange"},
        {"purple", false, std::nullopt}, {"red", true, std::nullopt}, {"blue", true, "green"},
        {"BLOCK", false, "red"},         {"BLOCK", true, "red"},      {"IGNORE", true, "red"},
    };
    for (const auto& c : cases) {
        // A new configuration for each case keeps the label of one case out of the next.
        auto labels = make();
        if (c.from) labels->setLabel(*c.from, "Bo");
        labels->cycleLabel("Bo", c.backwards);
        EXPECT_EQ(labels->status("Bo"), c.to ? LabelStatus::labeled(*c.to) : LabelStatus::notLabeled())
            << c.from.value_or("none") << c.backwards;
    }
}

TEST_F(LabelListTest, ANameHasOneLabelAndListsKeepTheirOrder) {
    auto labels = make();
    labels->setLabel("red", "Bo");
    labels->setLabel("red", "Cy");
    // Setting a second label moves the name: Bo leaves the red list, where Cy stays, and joins the
    // orange one.
    labels->setLabel("orange", "Bo");
    EXPECT_EQ(labels->characters("red"), std::vector<std::string>{"Cy"});
    EXPECT_EQ(labels->characters("orange"), std::vector<std::string>{"Bo"});
    labels->removeLabel("Cy");
    // Removing the label of a name that has none changes nothing.
    labels->removeLabel("Nobody");
    EXPECT_TRUE(labels->characters("red").empty());
    EXPECT_EQ(labels->status("Cy"), LabelStatus::notLabeled());
    // A label no file listed works in memory but is not written.
    labels->setLabel("gold", "Di");
    EXPECT_EQ(labels->status("Di"), LabelStatus::labeled("gold"));
    // Five colours with IGNORE and BLOCK make seven; "gold" adds no set.
    EXPECT_EQ(labels->labeledSets().size(), 7u);
}

TEST_F(LabelListTest, LaterSetsOfTheSameLabelReplaceTheListButEveryNameKeepsIt) {
    // The second red set replaces the first as the list, so only Ed is in it, but Bo keeps the red
    // status the first set gave. Di is in two sets of different labels, and the later one, green,
    // wins.
    auto labels = make({{"red", {"Bo", "Cy"}}, {"blue", {"Di"}}, {"red", {"Ed"}}, {"green", {"Di"}}});
    EXPECT_EQ(labels->characters("red"), std::vector<std::string>{"Ed"});
    EXPECT_EQ(labels->status("Bo"), LabelStatus::labeled("red"));
    EXPECT_EQ(labels->status("Di"), LabelStatus::labeled("green"));
    // Filling a configuration from sets is not a change, so there is nothing to save yet.
    EXPECT_FALSE(labels->hasUnsavedChanges());
}

TEST_F(LabelListTest, ChangesInQuickSuccessionAreWrittenOnceWithAllSevenLabels) {
    auto saveQueue = DispatchQueue::create("LabelSaveTest");
    auto opts = options(50ms);
    opts.saveQueue = saveQueue;
    auto labels = LabelConfiguration::create("Ann", LabeledCharacterSet::defaultSets(), opts);
    labels->setLabel("red", "Bo");
    labels->block("Cy");
    labels->setLabel("purple", "Di");
    ASSERT_TRUE(store->waitForWrites(1));
    // A block due after the three scheduled saves: once it ran, all of them have.
    DispatchSemaphore done;
    saveQueue->asyncAfter(50ms, [&] { done.signal(); });
    ASSERT_TRUE(done.waitFor(10s));
    // The save that comes due first writes all three changes together; the others then find
    // nothing unsaved.
    EXPECT_EQ(store->writes(), 1);
    EXPECT_FALSE(labels->hasUnsavedChanges());
    // Empty lists are written too, in a fixed order: the colours at 0 to 4, IGNORE at 5 and BLOCK
    // at 6. Other tests here pick saved sets by these positions.
    const Sets expected{{"red", {"Bo"}},    {"orange", {}}, {"green", {}},    {"blue", {}},
                        {"purple", {"Di"}}, {"IGNORE", {}}, {"BLOCK", {"Cy"}}};
    EXPECT_EQ(savedSets(), expected);
}

TEST_F(LabelListTest, PendingChangesAreWrittenOnReleaseLogOutAndQuit) {
    {
        auto labels = make();
        labels->setLabel("red", "Bo");
    }  // released long before the save was due
    EXPECT_EQ(savedSets()[0], (LabeledCharacterSet{"red", {"Bo"}}));

    {
        // The loader starts from the file the block above wrote, so Bo must still be red after Cy
        // is added to blue. The files are checked while the loader lives, which leaves flush as
        // the only thing that can have written them.
        LabelListLoader loader("Ann", options());
        loader.labelConfiguration()->setLabel("blue", "Cy");
        EXPECT_TRUE(loader.flush());  // log-out
        EXPECT_EQ(savedSets()[0], (LabeledCharacterSet{"red", {"Bo"}}));
        EXPECT_EQ(savedSets()[3], (LabeledCharacterSet{"blue", {"Cy"}}));
    }

    auto first = LabelConfiguration::create("Quin", LabeledCharacterSet::defaultSets(), options());
    auto second = LabelConfiguration::create("Rae", LabeledCharacterSet::defaultSets(), options());
    first->ignore("Bo");
    second->block("Bo");
    // The call is static and takes no configuration, yet it has to reach both of them. Each has a
    // file of its own because the names differ.
    LabelConfiguration::saveAllPending();  // quit, while the game state still holds them
    EXPECT_EQ(savedSets("quin.json")[5], (LabeledCharacterSet{"IGNORE", {"Bo"}}));
    EXPECT_EQ(savedSets("rae.json")[6], (LabeledCharacterSet{"BLOCK", {"Bo"}}));
    EXPECT_FALSE(first->hasUnsavedChanges());
}

TEST_F(LabelListTest, AFailedSaveIsReportedAndRetriedWithTheNextSave) {
    // A plain file at the folder's path keeps the store from creating its folder, so the save must
    // fail.
    writeFile(labels, "a file where the folder should be");
    auto labelSet = make();
    labelSet->setLabel("red", "Bo");
    // The capture has to exist before the save, or the log record would be missed.
    ScopedLogCapture capture;
    EXPECT_FALSE(labelSet->saveIfNeeded());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].starts_with("* Something went wrong saving labels for Ann.: ")) << reports[0];
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].label, "accounts.labels");
    EXPECT_EQ(records[0].message, "Could not save labels");
    // A failed save leaves the changes marked as unsaved; otherwise the retry below would have
    // nothing to write.
    EXPECT_TRUE(labelSet->hasUnsavedChanges());

    // With the obstacle gone, the same change is saved without another edit.
    std::filesystem::remove(labels);
    EXPECT_TRUE(labelSet->saveIfNeeded());
    EXPECT_EQ(savedSets()[0], (LabeledCharacterSet{"red", {"Bo"}}));
}

TEST_F(LabelListTest, LoadsWhatWasSaved) {
    {
        LabelListLoader loader("Ann", options());
        loader.labelConfiguration()->setLabel("orange", "Bo");
        loader.labelConfiguration()->ignore("Cy");
    }
    // Written by hand with one label and an unknown key: a file need not list all seven labels,
    // and extra keys do not make it unreadable.
    writeFile(labels / "extra.json", R"([{"name":"red","characters":["Di"],"colour":"ignored key"}])");
    LabelListLoader again("Ann", options());
    EXPECT_EQ(again.labelConfiguration()->status("Bo"), LabelStatus::labeled("orange"));
    EXPECT_EQ(again.labelConfiguration()->status("Cy"), LabelStatus::ignored());
    LabelListLoader extra("Extra", options());
    EXPECT_EQ(extra.labelConfiguration()->status("Di"), LabelStatus::labeled("red"));
}

TEST_F(LabelListTest, AnUnreadableFileGivesEmptyLabelsAndIsKeptAsideNotOverwritten) {
    // Each text fails in its own way: no JSON, the wrong type at the top, a wrong element, a
    // missing list, a name or a character that is not a string, one byte over the size limit, and
    // too deep a nesting.
    const std::string bad[] = {
        "not json",
        "{}",
        "[1]",
        R"([{"name":"red"}])",
        R"([{"name":1,"characters":[]}])",
        R"([{"name":"red","characters":[2]}])",
        std::string(LabelListStore::maximumFileBytes + 1, ' '),
        // Nested far too deep to be read, even where nothing is looked at.
        R"([{"name":"red","characters":["Bo"],"more":)" + std::string(60000, '[') + std::string(60000, ']') + "}]",
    };
    std::filesystem::create_directories(labels);
    for (const auto& contents : bad) {
        // The folder is emptied on each pass, so the count of kept files below covers this text
        // alone.
        std::filesystem::remove_all(labels);
        std::filesystem::create_directories(labels);
        writeFile(labels / "ann.json", contents);
        {
            LabelListLoader loader("Ann", options());
            auto configuration = loader.labelConfiguration();
            EXPECT_EQ(configuration->labeledSets(), LabeledCharacterSet::defaultSets()) << contents.substr(0, 40);
            EXPECT_EQ(readFile(labels / "ann.json"), contents);  // loading leaves it alone
            // Only a change leads to a save, and the save on release is what moves the unreadable
            // file aside. The options passed in leave setAsideExistingFile false, so this follows
            // from the loader's failed read.
            configuration->setLabel("red", "Bo");
        }
        EXPECT_EQ(savedSets()[0], (LabeledCharacterSet{"red", {"Bo"}}));
        int kept = 0;
        for (const auto& entry : std::filesystem::directory_iterator(labels)) {
            // Only the start of the name is compared, as the part after it is not fixed here.
            if (entry.path().filename().string().starts_with("ann.json.unreadable-")) {
                ++kept;
                EXPECT_EQ(readFile(entry.path()), contents);
            }
        }
        EXPECT_EQ(kept, 1) << contents.substr(0, 40);
    }
}

TEST_F(LabelListTest, CharacterNamesNeverLeaveTheLabelsFolder) {
    {
        // Only letters and digits count towards the file name, in lower case, so the dots,
        // slashes, hyphen and space drop out and annmarie2.json remains.
        auto labels = LabelConfiguration::create("../../Ann-Marie 2", LabeledCharacterSet::defaultSets(), options());
        labels->setLabel("red", "Bo");
    }
    EXPECT_EQ(savedSets("annmarie2.json")[0], (LabeledCharacterSet{"red", {"Bo"}}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);  // only "labels"

    // This name has no letter or digit, so no file name can be made from it. The save fails with a
    // report and adds no file, and loading under the same name gives the default sets.
    auto nameless = LabelConfiguration::create("../..", LabeledCharacterSet::defaultSets(), options());
    nameless->setLabel("red", "Bo");
    EXPECT_FALSE(nameless->saveIfNeeded());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(labels), {}), 1);
    LabelListLoader loader("../..", options());
    EXPECT_EQ(loader.labelConfiguration()->labeledSets(), LabeledCharacterSet::defaultSets());
}

}  // namespace
