/*
 * Checks a session log from both ends: what it has stored by the time a call returns, and what its
 * sidebar and text log are handed later, when the main queue runs. The fixture gives the log a
 * fixed clock, two recording views and a manual main loop, so a test can append, look at the
 * store, then run the loop and look at the views. Floods of lines sent while that loop is held
 * back show what may wait, what is dropped and how the text log is told. Game frames and
 * timestamps are checked for the exact text they become.
 */
#include "Tarnwick/Session/TWSessionLog.h"

#include "tests/Tarnwick/Session/FakeLabelConfiguration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using Line = TWSessionLog::Line;
using Clock = TWSessionLog::Clock;

const LogColor text = LogColor::system(SystemColor::text);
// The rows below name a fallback only where it is something other than the system text colour.
LogColor asset(const char* name, SystemColor fallback = SystemColor::text) { return LogColor::asset(name, fallback); }

// Appends and clears go into one list, so a test can check their order as well as their contents.
// An append of no lines would look just like a clear here.
struct RecordingSidebar final : TWSessionLog::SidebarView {
    void append(const std::vector<Line>& lines) override { batches.push_back(lines); }
    void clear() override { batches.push_back({}); }
    std::vector<std::vector<Line>> batches;  // an empty batch records a clear
};

// Calls go into `events` with their sizes, and the lines themselves into `lines`. A batch's size
// shows how lines were grouped, which the flat list alone could not tell.
struct RecordingTextLog final : TWSessionLog::TextLogView {
    void append(const std::vector<Line>& lines) override {
        events.push_back("append " + std::to_string(lines.size()));
        // The parameter hides the member of the same name, hence `this->`.
        this->lines.insert(this->lines.end(), lines.begin(), lines.end());
    }
    // Leaves `lines` alone: after a restart it still holds the earlier log-in's lines in front of
    // the new ones, and the tests index it that way.
    void startLog(const std::string& characterName) override { events.push_back("start " + characterName); }
    std::vector<std::string> events;
    std::vector<Line> lines;
};

class SessionLogTest : public ::testing::Test {
protected:
    // Builds a line as the log would store it at the fixture's fixed time. Bold, italic and
    // underline keep the defaults of Line.
    Line line(std::string words, bool sidebar = true) {
        Line result;
        result.timestamp = now;
        result.color = text;
        result.text = std::move(words);
        result.sidebar = sidebar;
        return result;
    }

    // Declared first, so it is in place before the log is built and is destroyed after the log and
    // both views.
    ScopedManualMainLoop mainLoop;
    // The log's clock returns this same value each time, so timestamps can be compared for
    // equality instead of within a range.
    const Clock::time_point now = Clock::time_point(std::chrono::seconds(1700000000));
    // The fixture owns the views and the log takes weak pointers to them, so a test can make a
    // view go away by resetting its pointer.
    std::shared_ptr<RecordingSidebar> sidebar = std::make_shared<RecordingSidebar>();
    std::shared_ptr<RecordingTextLog> textLog = std::make_shared<RecordingTextLog>();
    // A budget of its own, as large as the program's: what another test of the same process left
    // waiting takes nothing from it.
    TWSessionLog log{sidebar,
                     textLog,
                     TWSessionLog::defaultMaximumLineCount,
                     [this] { return now; },
                     TWSessionLog::defaultMaximumTextBytes,
                     std::make_shared<WaitingTextBudget>(TWSessionLog::defaultMaximumWaitingBytes)};
};

// A message is an announcement when its very first character is an asterisk or a bullet. A space
// in front is enough to make it ordinary text, and an asterisk alone still counts. The bullet
// takes three bytes in UTF-8, so looking at one byte would not recognise it.
TEST_F(SessionLogTest, ClientMessageColours) {
    const std::vector<std::pair<std::string, LogColor>> rows = {
        {"* Recording started.", asset("LogAnnouncement")},
        {"\u2022 Syntax error", asset("LogAnnouncement")},
        {"*", asset("LogAnnouncement")},
        {" * indented", text},
        {"No player named 'x' found in the player list.", text},
        {"", text},
    };
    for (const auto& [message, color] : rows) {
        SCOPED_TRACE(message);
        log.appendClientMessage(message);
        // Read without running the main loop: the line must be in the store as soon as the append
        // returns.
        const auto last = log.lastLine();
        // An assertion rather than an expectation, as the lines after it dereference the optional.
        ASSERT_TRUE(last);
        EXPECT_EQ(last->color, color) << describe(last->color);
        EXPECT_EQ(last->text, message);
        EXPECT_TRUE(last->sidebar);
        EXPECT_FALSE(last->bold || last->italic || last->underline);
        EXPECT_EQ(last->timestamp, now);
    }
}

// Being a friend makes a line bold for clan, sharing, fallen and log-only messages, but not for
// normal ones or announcements. Clan lines are italic whoever sent them, and log-only lines are
// the ones kept out of the sidebar.
TEST_F(SessionLogTest, SidebarMessageLines) {
    using Type = SidebarMessage::MessageType;
    struct Row {
        Type type;
        bool isFriend;
        LogColor color;
        bool bold, italic, sidebar;
    };
    const std::vector<Row> rows = {
        {Type::normal, true, asset("LogBubbleTextSelf"), false, false, true},
        {Type::clanning, true, asset("LogClanning", SystemColor::blue), true, true, true},
        {Type::clanning, false, asset("LogClanning", SystemColor::blue), false, true, true},
        {Type::sharing, true, asset("LogSharing", SystemColor::teal), true, false, true},
        {Type::announcement, true, asset("LogAnnouncement", SystemColor::red), false, false, true},
        {Type::fallen, true, asset("LogFallen", SystemColor::purple), true, false, true},
        {Type::logOnly, true, asset("LogBubbleTextSelf"), true, false, false},
        {Type::logOnly, false, asset("LogBubbleTextSelf"), false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(describe(row.type) + (row.isFriend ? " friend" : ""));
        const Line made = Line::fromSidebarMessage(now, SidebarMessage{"words", row.type, row.isFriend});
        // The fixed false is the underline flag, which is not set for any message type here.
        // Comparing whole lines also covers the timestamp and the text.
        EXPECT_EQ(made, (Line{now, row.color, row.bold, row.italic, false, "words", row.sidebar}));
    }
}

// Batches that wait for the main queue together reach the views as one batch; a restart among
// them keeps its place.
TEST_F(SessionLogTest, BatchesReachBothViewsInCallOrder) {
    // Two lines here and one from the next call wait together, so the single batch has three. The
    // line "two" is not meant for the sidebar and is still part of what the sidebar gets.
    log.append({line("one"), line("two", false)});
    log.appendClientMessage("three");
    EXPECT_EQ(log.lastLine()->text, "three") << "stored before the views see anything";
    EXPECT_TRUE(textLog->events.empty());
    mainLoop.loop().runPending();
    ASSERT_EQ(sidebar->batches.size(), 1u);
    EXPECT_EQ(sidebar->batches[0].size(), 3u) << "the sidebar skips unflagged lines itself";
    EXPECT_EQ(textLog->events, (std::vector<std::string>{"append 3"}));

    log.appendClientMessage("before");
    // The restart splits what is waiting: "before" goes out as a batch of one, then the clear,
    // then "after" and "later" as a batch of two. With the first batch of three, that makes four
    // entries for the sidebar.
    log.restart("Eldrin");
    // The store is emptied inside the call, while the views learn of the restart only when the
    // main loop runs.
    EXPECT_FALSE(log.lastLine()) << "empty once restart returns";
    EXPECT_EQ(log.lineCount(), 0u);
    log.appendClientMessage("after");
    log.appendClientMessage("later");
    mainLoop.loop().runPending();
    ASSERT_EQ(sidebar->batches.size(), 4u);
    EXPECT_EQ(sidebar->batches[1].size(), 1u);
    EXPECT_TRUE(sidebar->batches[2].empty()) << "the restart clears the sidebar";
    EXPECT_EQ(sidebar->batches[3].size(), 2u);
    EXPECT_EQ(textLog->events,
              (std::vector<std::string>{"append 3", "append 1", "start Eldrin", "append 2"}));
    EXPECT_EQ(textLog->lines.back().text, "later");
    EXPECT_EQ(log.lastLine()->text, "later");
}

// Counts the blocks posted to the main queue, which a manual run loop runs.
class CountingMainExecutor final : public MainExecutor {
public:
    // Keeps a reference, so the run loop must outlive this executor.
    explicit CountingMainExecutor(ManualRunLoop& inner) : inner_(inner) {}
    void post(DispatchWork work) override {
        ++posted;
        inner_.post(std::move(work));
    }
    // Passes the question on, so that code asking which thread it is on gets the run loop's own
    // answer.
    bool isMainThread() const override { return inner_.isMainThread(); }
    // Atomic because the playback thread posts while the test thread reads the count.
    std::atomic<int> posted{0};

private:
    ManualRunLoop& inner_;
};

// A flood of frames' lines from another thread (a movie's playback thread) while the main thread
// is busy: the main queue gets one block for all of them, and the views one batch, not one each.
TEST_F(SessionLogTest, AFloodWaitingForTheMainQueueIsOneBlockAndOneBatch) {
    auto counting = std::make_shared<CountingMainExecutor>(mainLoop.loop());
    // The executor is shared by the whole process, so the previous one is kept and put back at the
    // end of the test.
    const auto previous = DispatchQueue::setMainExecutor(counting);
    constexpr int frames = 1000;
    std::thread playback([&] {
        // Each append carries two lines, so 1000 frames make 2000 lines and the text log's event
        // reads "append 2000".
        for (int i = 0; i < frames; ++i) log.append({line("frame " + std::to_string(i)), line("speech", false)});
    });
    // The thread is joined before the loop runs, so all of the frames are waiting when the drain
    // starts. Were the loop running meanwhile, the number of posted blocks would depend on timing.
    playback.join();
    EXPECT_EQ(counting->posted.load(), 1);
    mainLoop.loop().runPending();
    ASSERT_EQ(sidebar->batches.size(), 1u);
    EXPECT_EQ(textLog->events, (std::vector<std::string>{"append " + std::to_string(2 * frames)}));
    EXPECT_EQ(textLog->lines.front().text, "frame 0");
    EXPECT_EQ(textLog->lines.back().text, "speech");

    // Once drained, the next line posts again.
    log.appendClientMessage("next");
    EXPECT_EQ(counting->posted.load(), 2);
    mainLoop.loop().runPending();
    EXPECT_EQ(textLog->lines.back().text, "next");
    DispatchQueue::setMainExecutor(previous);
}

// The sidebar goes away while a line is already waiting for it. The drain has to notice that and
// still give the text log both lines, the one from before and the one from after.
TEST_F(SessionLogTest, OneGoneViewDoesNotStopTheOther) {
    log.appendClientMessage("before");
    sidebar.reset();
    log.appendClientMessage("after");
    mainLoop.loop().runPending();
    EXPECT_EQ(textLog->lines.size(), 2u);
}

TEST_F(SessionLogTest, KeepsOnlyTheNewestLines) {
    // The log is built without views, as only its store matters here. With a limit of three, the
    // messages "0" to "4" leave "2", "3" and "4".
    TWSessionLog small({}, {}, 3, [this] { return now; });
    for (int i = 0; i < 5; ++i) small.appendClientMessage(std::to_string(i));
    EXPECT_EQ(small.lineCount(), 3u);
    EXPECT_EQ(small.lastLine()->text, "4");
    // A log that has been given nothing has no last line, rather than a blank one.
    EXPECT_FALSE(TWSessionLog({}, {}).lastLine());
}

TEST_F(SessionLogTest, KeepsTheNewestLinesWithinItsTextBudget) {
    // Giant lines: the count alone would keep all of them.
    TWSessionLog log({}, {}, 100, [this] { return now; }, 25);
    for (const char* text : {"aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc"}) log.appendClientMessage(text);
    EXPECT_EQ(log.lineCount(), 2u) << "30 bytes do not fit in 25";
    EXPECT_EQ(log.lastLine()->text, "cccccccccc");
    // The older lines are dropped first, and dropping stops at the newest line even though it is
    // 40 times the budget. The last line therefore stays readable whatever its size.
    log.appendClientMessage(std::string(1000, 'x'));
    EXPECT_EQ(log.lineCount(), 1u) << "a line bigger than the budget stays alone";
    EXPECT_EQ(log.lastLine()->text.size(), 1000u);
    // If the 1000 bytes were still counted after the restart, the second short line would push out
    // the first and the count would be 1 instead of 2.
    log.restart("Eldrin");
    for (const char* text : {"aaaaaaaaaa", "bbbbbbbbbb"}) log.appendClientMessage(text);
    EXPECT_EQ(log.lineCount(), 2u) << "the restart forgets the old lines' bytes too";
}

// Lines of different threads may mix in any way, but those of one thread must keep their order.
// Four threads of 200 lines each give 800 lines, and none may be lost or doubled.
TEST_F(SessionLogTest, AppendsFromManyThreadsKeepEachThreadsOrder) {
    constexpr int threads = 4, perThread = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            // The text carries the thread and its running number, such as "2:17", so the order can
            // be read back from the lines themselves.
            for (int i = 0; i < perThread; ++i) log.appendClientMessage(std::to_string(t) + ":" + std::to_string(i));
        });
    }
    for (auto& writer : writers) writer.join();
    ASSERT_TRUE(mainLoop.runUntil([&] { return textLog->lines.size() == threads * perThread; }));
    EXPECT_EQ(log.lineCount(), std::size_t(threads * perThread));
    std::vector<int> next(threads, 0);
    for (const Line& l : textLog->lines) {
        // stoi stops at the colon, so "2:17" gives thread 2. The part after the colon gives 17,
        // which must be the next number expected from that thread.
        const int t = std::stoi(l.text);
        EXPECT_EQ(std::stoi(l.text.substr(l.text.find(':') + 1)), next[t]++);
    }
}

// The exact text of the line that takes the place of dropped ones. It starts with an asterisk,
// like other announcements, and the tests recompute its count from the number of lines kept.
std::string droppedNotice(std::size_t count) {
    return "* " + std::to_string(count) +
           " lines were dropped here: text came in faster than the client could take it.";
}

// A main thread held under a flood of giant lines: what waits for it keeps to its guard, the
// newest lines staying, and the next drain hands on only those; the text log (and so its file)
// gets one line where the dropped ones were, saying how many, and the sidebar nothing of it.
TEST_F(SessionLogTest, TextWaitingForAHeldMainThreadKeepsToItsBound) {
    const std::size_t megabyte = 1024 * 1024;
    // Each text starts with its own number, so "79x..." is the last one. Reading the number at the
    // front of a kept line shows which lines survived.
    for (int i = 0; i < 80; ++i) log.append({line(std::to_string(i) + std::string(megabyte, 'x'))});
    mainLoop.loop().runPending();
    // Needed before taking the front and everything after it: one notice and at least one kept
    // line.
    ASSERT_GE(textLog->lines.size(), 2u);
    const Line notice = textLog->lines.front();
    ASSERT_LT(notice.text.size(), 200u) << "first, a line in place of those dropped";
    const std::vector<Line> kept(textLog->lines.begin() + 1, textLog->lines.end());
    // The range leaves room for what a line holds besides its megabyte of text, while making sure
    // that not much more is dropped than the bound asks for.
    EXPECT_LE(kept.size(), 64u);
    EXPECT_GE(kept.size(), 60u);
    EXPECT_TRUE(kept.back().text.starts_with("79x"));
    EXPECT_EQ(std::stoi(kept.front().text), 80 - int(kept.size())) << "the newest, without a gap";
    EXPECT_EQ(notice.text, droppedNotice(80 - kept.size()));
    EXPECT_EQ(notice.color, asset("LogAnnouncement"));
    // Not flagged for the sidebar, and the sidebar's single batch below does not even contain it.
    EXPECT_FALSE(notice.sidebar);
    // The notice arrives as a batch of its own, ahead of the kept lines.
    EXPECT_EQ(textLog->events, (std::vector<std::string>{"append 1", "append " + std::to_string(kept.size())}));
    ASSERT_EQ(sidebar->batches.size(), 1u);
    EXPECT_EQ(sidebar->batches[0].size(), kept.size());
}

// The guard counts what each waiting line holds, not its text alone: a flood of short lines, each
// far smaller than its place in a batch, keeps to it as giant lines do. Each log-in's text log
// gets the count of its own lines dropped.
TEST_F(SessionLogTest, ShortLinesWaitingForAHeldMainThreadCountWhatEachLineHolds) {
    const std::size_t bound = 128 * 1024;
    // Uses the fixture's views but a budget of its own. The fixture's own log is given nothing in
    // this test, so every recorded event comes from `held`.
    TWSessionLog held(
        sidebar, textLog, TWSessionLog::defaultMaximumLineCount, [this] { return now; },
        TWSessionLog::defaultMaximumTextBytes, std::make_shared<WaitingTextBudget>(bound));
    // 10,000 lines of at most four letters: 40 KB of text, several times the bound in lines.
    constexpr int frames = 5000;
    for (int i = 0; i < frames; ++i) held.append({line(std::to_string(i))});
    // Splits the flood into two log-ins, each with its own count of dropped lines. The notice of
    // the first must reach the text log before the new log is started, or it would end up with the
    // wrong character.
    held.restart("Eldrin");
    for (int i = 0; i < frames; ++i) held.append({line(std::to_string(i))});
    mainLoop.loop().runPending();

    // Notice, start, notice, kept lines. The first log-in has no batch of kept lines, as the
    // second flood pushed out all 5000.
    ASSERT_EQ(textLog->events.size(), 4u);
    EXPECT_EQ(textLog->events[0], "append 1");
    EXPECT_EQ(textLog->events[1], "start Eldrin");
    EXPECT_EQ(textLog->events[2], "append 1");
    ASSERT_GE(textLog->lines.size(), 3u);
    EXPECT_EQ(textLog->lines[0].text, droppedNotice(frames)) << "the first log-in's lines all went";
    // Skips the two notices, one for each log-in.
    const std::vector<Line> kept(textLog->lines.begin() + 2, textLog->lines.end());
    // The size of a Line alone, without any text stored outside it, must already fit the bound.
    // The lower limit of a quarter catches a guard that throws away far more than it has to.
    EXPECT_LE(kept.size() * sizeof(Line), bound);
    EXPECT_GE(kept.size() * sizeof(Line), bound / 4);
    EXPECT_EQ(textLog->lines[1].text, droppedNotice(frames - kept.size()));
    EXPECT_EQ(kept.back().text, std::to_string(frames - 1));
    // With 1000 lines kept, for example, the first must read "4000" and the last "4999".
    EXPECT_EQ(std::stoi(kept.front().text), frames - int(kept.size())) << "the newest, without a gap";
}

// The guard is one for the program, not one for each session: three logs flooded while the main
// thread is held keep between them to about the bound, not three times it, each dropping only its
// own lines; a quiet log that holds less than its share drops nothing, however the others flood.
TEST_F(SessionLogTest, LogsOfSeveralSessionsShareOneBoundOnTextWaitingForAHeldMainThread) {
    const std::size_t bound = 256 * 1024;
    const auto budget = std::make_shared<WaitingTextBudget>(bound);
    // Each session has its own text log, so a line or a notice that went to the wrong session
    // would show. These logs have no sidebar.
    struct Session {
        std::shared_ptr<RecordingTextLog> textLog = std::make_shared<RecordingTextLog>();
        std::unique_ptr<TWSessionLog> log;
    };
    std::vector<Session> sessions(4);
    for (Session& session : sessions)
        session.log = std::make_unique<TWSessionLog>(std::weak_ptr<TWSessionLog::SidebarView>(), session.textLog,
                                                     TWSessionLog::defaultMaximumLineCount, [this] { return now; },
                                                     TWSessionLog::defaultMaximumTextBytes, budget);
    // The vector already has its final size, so this reference stays valid for the rest of the
    // test.
    Session& quiet = sessions.back();
    for (int i = 0; i < 10; ++i) quiet.log->append({line("quiet " + std::to_string(i))});
    const std::string giant(4000, 'x');
    // 3 logs x 1000 lines of 4 KB: about 12 MB offered, the bound a fiftieth of it.
    std::size_t largest = 0;
    for (int i = 0; i < 1000; ++i) {
        for (std::size_t s = 0; s + 1 < sessions.size(); ++s)
            sessions[s].log->append({line(std::to_string(i) + giant)});
        if (i % 50 == 0) quiet.log->append({line("quiet " + std::to_string(10 + i / 50))});
        // Read after each round, while nothing has been drained, so it follows what the logs hold
        // together as the flood goes on.
        largest = std::max(largest, budget->total());
    }
    EXPECT_LE(largest, 2 * bound) << "at no moment more than twice the bound between them";
    mainLoop.loop().runPending();

    std::size_t keptBytes = 0;
    for (std::size_t s = 0; s + 1 < sessions.size(); ++s) {
        const auto& lines = sessions[s].textLog->lines;
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front().text.substr(0, 2), "* ") << "session " << s << " was told of its dropped lines";
        // One line less than arrived, as the first is the notice. Of 1000 lines sent, the rest
        // must be what the notice counts.
        const std::size_t kept = lines.size() - 1;
        EXPECT_EQ(lines.front().text, droppedNotice(1000 - kept));
        EXPECT_TRUE(lines.back().text.starts_with("999x")) << "the newest stay";
        // Starts at 1 to leave out the notice, which was not part of the text that waited.
        for (std::size_t l = 1; l < lines.size(); ++l) keptBytes += lines[l].text.size();
    }
    // The text alone of what the three kept: within the one bound, not three of them.
    EXPECT_LE(keptBytes, bound);
    EXPECT_GE(keptBytes, bound / 4) << "and each kept a fair part of it";
    // Asserted because the loop below reads 30 entries by index.
    ASSERT_EQ(quiet.textLog->lines.size(), 30u) << "the quiet session lost none of its lines";
    for (int i = 0; i < 30; ++i) EXPECT_EQ(quiet.textLog->lines[i].text, "quiet " + std::to_string(i));
    EXPECT_EQ(budget->total(), 0u) << "the drains gave back all that was held";
}

class NoItems final : public ItemDefinitionSource {
public:
    // Gives an empty definition for whatever item is asked for.
    ItemDefinition itemDefinition(std::uint32_t) override { return {}; }
};

// A frame seen by the player "Me" (mobile 1, at the origin).
TWGameState frameState(const std::vector<std::string>& messages, const std::vector<FrameSpeechBubble>& bubbles,
                       const std::shared_ptr<const LabelConfigurationProtocol>& labels) {
    UdpFrame frame;
    frame.frameNumber = 7;
    // The cases the speech rows need: a monster that shares its name with a friend, a player
    // without a name, and a player without a label. Mobile 9 is left out, so that a bubble can
    // come from a speaker the frame does not define.
    frame.mobileDefinitions = {
        {1, MobileType::player, 10, "Me", {}},  {2, MobileType::player, 10, "Friend", {}},
        {3, MobileType::player, 10, "Foe", {}}, {4, MobileType::monster, 10, "Friend", {}},
        {5, MobileType::player, 10, "", {}},    {6, MobileType::player, 10, "Stranger", {}},
    };
    frame.mobilePositions[1] = FrameMobilePosition{0, 0, 0, 0};
    frame.mobilePositions[2] = FrameMobilePosition{0, 40, 40, 0};
    TextSegment segment;
    segment.messages = messages;
    segment.bubbles = bubbles;
    NoItems items;
    // Applies the frame to a blank state with an empty online list, so names and labels come from
    // this frame and these arguments alone.
    return TWGameState(TWGameState(OnlineList()), frame, {segment}, {}, labels, {}, items);
}

FrameSpeechBubble bubble(std::uint8_t speaker, std::string message, BubbleType type = BubbleType::speech) {
    FrameSpeechBubble result;
    result.speaker = speaker;
    result.type = type;
    result.message = std::move(message);
    return result;
}

TEST_F(SessionLogTest, FrameLines) {
    // One name with a colour label and one that is blocked. The other speakers have no label.
    const auto labels = std::make_shared<FakeLabelConfiguration>(
        std::map<std::string, std::string>{{"Friend", "red"}, {"Foe", "BLOCK"}});
    // The colour for blocked speakers: their lines are dimmed but still logged.
    const LogColor dim = LogColor::system(SystemColor::quaternaryLabel);
    struct Row {
        FrameSpeechBubble bubble;
        LogColor color;
        bool emphasis;
        std::string text;
    };
    // A thought carries its sender inside the text. "Friend to you: meet me" is split at the colon
    // into who thinks to whom and the quoted words, and gets its own colour and emphasis. A
    // blocked sender's thought is dimmed and loses the emphasis. Without a colon there is nothing
    // to split, so the text stays as it came. Speakers with an empty name or no definition become
    // "Something".
    const std::vector<Row> rows = {
        {bubble(1, "hello"), asset("LogBubbleTextSelf"), false, "Me says, \"hello\""},
        {bubble(2, "hi"), asset("LogBubbleTextFriend"), false, "Friend says, \"hi\""},
        {bubble(3, "boo"), dim, false, "Foe says, \"boo\""},
        {bubble(4, "grr"), text, false, "Friend says, \"grr\""},  // a monster's labels do not count
        {bubble(5, "psst"), text, false, "Something says, \"psst\""},
        {bubble(9, "psst"), text, false, "Something says, \"psst\""},
        {bubble(6, "yo"), text, false, "Stranger says, \"yo\""},
        {bubble(2, "Friend to you: meet me", BubbleType::think), asset("LogThinkTo"), true,
         "Friend thinks to you, \"meet me\""},
        {bubble(1, "Me: hmm", BubbleType::think), text, true, "Me thinks, \"hmm\""},
        {bubble(3, "Foe to you: go away", BubbleType::think), dim, false, "Foe thinks to you, \"go away\""},
        {bubble(2, "no colon here", BubbleType::think), text, false, "no colon here"},
    };
    std::vector<FrameSpeechBubble> bubbles;
    for (const Row& row : rows) bubbles.push_back(row.bubble);
    const TWGameState state = frameState({"Welcome to the lands."}, bubbles, labels);
    // Checked first, as the player's own colour for "hello" depends on the state having taken "Me"
    // for the player.
    ASSERT_EQ(state.playerMobileName(), "Me");

    // Builds the lines without storing them, so the fixture's log is still empty when the same
    // state is appended below.
    const auto lines = TWSessionLog::frameLines(state, *labels, now);
    ASSERT_EQ(lines.size(), rows.size() + 1);
    EXPECT_EQ(lines[0].text, "Welcome to the lands.") << "messages come first";
    EXPECT_TRUE(lines[0].sidebar);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].text);
        // Shifted by one, as the welcome message comes before the bubbles.
        const Line& l = lines[i + 1];
        EXPECT_EQ(l.text, rows[i].text);
        EXPECT_EQ(l.color, rows[i].color) << describe(l.color);
        EXPECT_EQ(l.italic, rows[i].emphasis);
        EXPECT_EQ(l.underline, rows[i].emphasis);
        EXPECT_FALSE(l.bold);
        EXPECT_FALSE(l.sidebar) << "speech goes to the text log only";
        EXPECT_EQ(l.timestamp, now);
    }

    // The whole frame goes out as one batch: one message and eleven bubbles make "append 12".
    log.appendSpeechBubbles(state, *labels);
    mainLoop.loop().runPending();
    EXPECT_EQ(textLog->events, (std::vector<std::string>{"append " + std::to_string(lines.size())}));
}

// A frame without messages or bubbles must not even send an empty batch, which the recording
// sidebar would show as an entry.
TEST_F(SessionLogTest, FrameWithoutTextTouchesNothing) {
    const FakeLabelConfiguration labels;
    log.appendSpeechBubbles(frameState({}, {}, std::make_shared<FakeLabelConfiguration>()), labels);
    mainLoop.loop().runPending();
    EXPECT_FALSE(log.lastLine());
    EXPECT_TRUE(sidebar->batches.empty());
    EXPECT_TRUE(textLog->events.empty());
}

TEST(SessionLogTimestamp, Format) {
    std::tm local{};
    // The fields of std::tm count years from 1900 and months from zero, so 124 and 2 stand for
    // March 2024.
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 7;
    local.tm_hour = 21;
    local.tm_min = 5;
    local.tm_sec = 1;
    // Lets mktime work out whether daylight saving applies, so the local hour stays as given in
    // whatever time zone the test runs.
    local.tm_isdst = -1;
    // Month, day and hour have no leading zero, while minutes and seconds do. Hour 21 becomes 9
    // with "p", and the trailing space is part of the format.
    EXPECT_EQ(TWSessionLog::formatTimestamp(Clock::from_time_t(std::mktime(&local))), "3/7/24 9:05:01p ");
    // Midnight is the edge case of the twelve-hour clock: hour 0 must be shown as 12 with "a", not
    // as 0.
    local.tm_hour = 0;
    EXPECT_EQ(TWSessionLog::formatTimestamp(Clock::from_time_t(std::mktime(&local))), "3/7/24 12:05:01a ");
}

}  // namespace
