/*
 * Typed command lines are fed to a TWLocalCommandProcessor whose host is a fake session that
 * records what it is asked to do, and the recorded calls are compared with expected ones. World
 * ties the two together, fills in players and labels, and observes the events posted through the
 * session's notification center. The table-driven command tests build a new World for each row, so
 * no row sees the effects of another. Movie recording is deferred to the main queue, so the tests
 * that use it hold a manual main loop and pump it by hand. The last tests call the label and item
 * matchers directly, without a session.
 */
#include "Tarnwick/Session/LocalCommands/LabelCommands.h"
#include "Tarnwick/Session/LocalCommands/SelectionAndMovementCommands.h"
#include "Tarnwick/Session/LocalCommands/TWLocalCommandProcessor.h"
#include "Tarnwick/Session/SessionEvents.h"

#include "tests/Tarnwick/Session/FakeLabelConfiguration.h"

#include <gtest/gtest.h>

#include <limits>
#include <variant>

namespace {

using Item = TWGameState::Inventory::Item;

// The help and listing texts are compared whole with what lands in the session's log, so a change
// of wording, spacing or the \r line breaks in the commands has to be repeated here.
const std::string labelHelp =
    "\\LABEL <PLAYER> <LABEL> Labels a player as a friend with that label.  Possible labels are red, orange, green, "
    "blue, purple, and none.  \\FORGET will also remove a label.";
const std::string ignoreHelp =
    "\\IGNORE <PLAYER> Sets a player to be ignored. You will not hear anything they say, and they will be invisible.";
const std::string moveHelp =
    "\\MOVE <DIRECTION> <SPEED> causes your character to move in direction at speed. Speed may be STOP, WALK, or "
    "RUN.  Subcommands: N, NORTH, NE, NORTHEAST, E, EAST, SE, SOUTHEAST, S, SOUTH, SW, SOUTHWEST, W, WEST, NW, "
    "NORTHWEST, STOP.";
const std::string selectItemHelp =
    "\\SELECTITEM <ItemName> Selects the named item. Examples:\r \\SELECTITEM Purse\r \\SELECTITEM \"Shirt <#2>\"";
const std::string listing =
    "Client commands: \\LABEL, \\BLOCK, \\FORGET, \\IGNORE, \\MOVE, \\RECORD, \\SELECT, \\SELECTITEM, \\WHOLABEL.";
// Drops the final period of the plain listing and appends the two debug commands, so the debug
// listing ends "\WHOLABEL, \INJECTSERVERMESSAGE, \SND.". It reads listing during initialization,
// so it must stay below it in this file.
const std::string debugListing = listing.substr(0, listing.size() - 1) + ", \\INJECTSERVERMESSAGE, \\SND.";

// Host that answers from plain public fields and appends each request to a list, so a test sets
// state directly and then reads back what was asked. It must be owned by a shared_ptr, because
// notificationObject() calls shared_from_this(), which throws std::bad_weak_ptr on an object that
// has no such owner.
class FakeSession final : public LocalCommandProcessorHost, public std::enable_shared_from_this<FakeSession> {
public:
    // The session counts as active exactly when gameState holds a value; without one the world
    // commands have no players or labels to work on. The fields are read on each call, so a test
    // may replace them after the processor has been built.
    std::optional<LocalCommandActiveState> activeState() const override {
        if (!gameState) return std::nullopt;
        return LocalCommandActiveState{*gameState, labels};
    }
    void appendClientMessage(const std::string& text) override { log.push_back(text); }
    // The flag is folded into the recorded text, so a single string comparison checks both the
    // command and how it was sent, as in "opportunistic /be-info Bob".
    void send(const std::string& command, bool opportunistic) override {
        sent.push_back((opportunistic ? "opportunistic " : "normal ") + command);
    }
    void selectItem(const std::optional<Item>& item) override { selectedItems.push_back(item); }
    void selectPlayer(const std::optional<std::string>& name, bool fromPlayersWindow) override {
        selectedPlayers.push_back(name.value_or("<none>") + (fromPlayersWindow ? " from window" : ""));
    }
    void showPlayerInPlayersWindow(const std::string& name) override { shownInPlayersWindow.push_back(name); }
    void refreshLabelInPlayersWindow(const std::string& name) override { refreshedInPlayersWindow.push_back(name); }
    std::shared_ptr<LocalCommandProcessorHost> notificationObject() override { return shared_from_this(); }
    NotificationCenter& notificationCenter() override { return center; }

    bool isRecordingMovie() const override { return recording; }
    bool isPlayingMovie() const override { return playing; }
    LocalCommandActionResult startMovieRecording() override {
        // Counted before the availability check, so a start that is turned down still counts as an
        // attempt.
        ++starts;
        // Falls back to the host's default implementation, so the test sees the answer of a
        // session that does not override recording. The recording flag stays as it was.
        if (!recorderAvailable) return LocalCommandProcessorHost::startMovieRecording();
        recording = true;
        return LocalCommandActionResult::success();
    }
    LocalCommandActionResult stopMovieRecording() override {
        ++stops;
        recording = false;
        return LocalCommandActionResult::success();
    }
    void playSound(std::uint16_t soundId) override { sounds.push_back(soundId); }
    void crashSoundHelper() override { ++crashes; }

    // Empty means that no game is in progress, which activeState() reports as inactive.
    std::optional<TWGameState> gameState;
    std::shared_ptr<FakeLabelConfiguration> labels = std::make_shared<FakeLabelConfiguration>();
    std::vector<std::string> log, sent, selectedPlayers, shownInPlayersWindow, refreshedInPlayersWindow;
    std::vector<std::optional<Item>> selectedItems;
    NotificationCenter center;
    bool recording = false, playing = false, recorderAvailable = true;
    int starts = 0, stops = 0, crashes = 0;
    std::vector<std::uint16_t> sounds;
};

// A session playing with a few players online and some labels.
struct World {
    // Builds an active session with debug commands enabled unless told otherwise. The observers
    // capture this, so a World must stay where it was constructed; a copy or a move would leave
    // them writing into the old object.
    explicit World(bool active = true, bool debug = true) : processor(session, debug) {
        if (active) {
            session->gameState.emplace(
                OnlineList(OnlineList::Loaded{{"Abe", "Anna", "Annabel", "Big Bob", "Bob", "Boris", "Cid"}}));
        }
        // Anna, Big Bob and Bob carry no label. Annabel's "BLOCK" entry makes her a blocked player
        // rather than a friend, which is why \forget answers "No longer blocking Annabel." and
        // \wholabel leaves her out.
        session->labels = std::make_shared<FakeLabelConfiguration>(std::map<std::string, std::string>{
            {"Abe", "red"}, {"Cid", "red"}, {"Boris", "green"}, {"Annabel", "BLOCK"}});
        record<MoveCommandRequested>();
        record<InjectServerCommand>();
    }
    // The events posted about the session, and how many were posted about any object.
    template <class Event> void record() {
        // Each event type gets two observers: one that hears only events about this session and
        // one that hears them about any object. One stored notification together with
        // postedAnywhere == 1 therefore proves that a single event was posted and that it was
        // about the session.
        tokens.push_back(
            session->center.observe<Event>(session, [this](const Event& event) { notifications.push_back(event); }));
        tokens.push_back(session->center.observe<Event>([this](const Event&) { ++postedAnywhere; }));
    }
    // Declared before processor because members are initialized in declaration order and the
    // processor's constructor takes the session.
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    TWLocalCommandProcessor processor;
    std::vector<std::variant<MoveCommandRequested, InjectServerCommand>> notifications;
    int postedAnywhere = 0;
    // Declared last and so destroyed first, while the list and the counter that the callbacks
    // write to still exist.
    std::vector<NotificationObserverToken> tokens;
};

// One typed line and its complete expected effect. passesOn is the result of process(): true lets
// the line go on to the server, false means it was consumed here. The defaulted lists are still
// compared, so a row that leaves them out demands that nothing was sent and no label was touched.
struct Row {
    std::string line;
    bool passesOn;
    std::vector<std::string> log;
    std::vector<std::string> sent = {};
    std::vector<std::string> labelChanges = {};
};

TEST(LocalCommandProcessor, TypedLines) {
    // Names and labels may be shortened and typed in any case. A full name beats longer ones, so
    // "anna" is Anna although Annabel is online, while "ann" fits both and is refused. The last
    // word of \label is the label, which lets "Big   Bob" contain spaces; "r" is enough for red,
    // but "none" must be written out. Only one separator follows the command word, so "\wholabel
    // zz " complains about ' zz ' with its spaces. A question mark asks for help only when it
    // stands alone: "?x" is looked up as a player.
    const std::vector<Row> rows = {
        // Help and the listing; the listing also goes to the server.
        {"\\help", true, {debugListing}},
        {"/HELP LABEL", false, {labelHelp}},
        {"\\help \\label", false, {labelHelp}},
        {"\\help /Label", false, {labelHelp}},
        {"\\help selectitem", false, {selectItemHelp}},
        {"\\help labelx", true, {}},
        {"\\help who", true, {}},
        {"help label", true, {}},
        {"\\help snd", false, {}},
        {"\\snd ?", false, {}},
        {"\\label ?", false, {labelHelp}},
        {"\\label   ?  ", false, {labelHelp}},
        {"\\block ?x", false, {"No player named '?x' found in the player list."}},
        {"\\MOVE", false, {moveHelp}},
        // Info: an extra opportunistic request, and the line passes on.
        {"\\info", true, {}},
        {"\\info Bob", true, {}, {"opportunistic /be-info Bob"}},
        {"/INFO  Big Bob", true, {}, {"opportunistic /be-info  Big Bob"}},
        // Not client commands.
        {"hello there", true, {}},
        {"\\labels Bob red", true, {}},
        {"\\bloc Bob", true, {}},
        {"", true, {}},
        {"\\", true, {}},
        // "select" comes before "selectitem" in the table but does not take its lines.
        {"\\selectitem xyz", false, {"Couldn't find item 'xyz'"}},
        {"\\select xyz", false, {"No player named 'xyz' found in the player list."}},
        {"\\select bo", false, {"The partial name 'bo' is not unique."}},
        // Labels.
        {"\\label Bob", false, {labelHelp}},
        {"\\label", false, {labelHelp}},
        {"\\label   Big   Bob  red", false, {"Labelling Big Bob red."}, {}, {"setLabel red Big Bob"}},
        {"\\label bob r", false, {"Labelling Bob red."}, {}, {"setLabel red Bob"}},
        {"\\label Bob\u00A0blue", false, {"Labelling Bob blue."}, {}, {"setLabel blue Bob"}},
        {"\\label bob x", false, {"Unknown label 'x'."}},
        {"\\label bob n", false, {"Unknown label 'n'."}},
        {"\\label bob NONE", false, {"Removing label from Bob."}, {}, {"removeLabel Bob"}},
        {"\\label Zed red", false, {"No player named 'Zed' found in the player list."}},
        {"\\label \xFF\xFE red", false, {labelHelp}},
        {"\\block ann", false, {"The partial name 'ann' is not unique."}},
        {"\\block anna", false, {"Blocking Anna."}, {}, {"block Anna"}},
        {"\\ignore big", false, {"Ignoring Big Bob."}, {}, {"ignore Big Bob"}},
        {"\\ignore !!!", false, {ignoreHelp}},
        {"\\forget Bob", false, {"Removing label from Bob."}, {}, {"removeLabel Bob"}},
        {"\\forget Annabel", false, {"No longer blocking Annabel."}, {}, {"removeLabel Annabel"}},
        {"\\wholabel", false, {"Friends online: Abe, Boris, Cid."}},
        {"\\wholabel r", false, {"Friends labelled 'red' online: Abe, Cid."}},
        {"\\wholabel  purple\t", false, {"Friends labelled 'purple' online: none."}},
        {"\\wholabel  zz ", false, {"Unknown label ' zz '."}},
        // Recording switches that are no switch.
        {"\\record maybe", false, {"'MAYBE' is not a TRUE/FALSE value."}},
        {"\\record", false, {"'' is not a TRUE/FALSE value."}},
        {"\\record 99999999999999999999", false, {"'99999999999999999999' is not a TRUE/FALSE value."}},
        {"\\record 1e3", false, {"'1E3' is not a TRUE/FALSE value."}},
        {"\\snd x", false, {}},
    };
    // A new World per row keeps the logs and label calls of earlier rows out of the comparison,
    // and the trace names the failing line.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        World world;
        EXPECT_EQ(world.processor.process(row.line), row.passesOn);
        EXPECT_EQ(world.session->log, row.log);
        EXPECT_EQ(world.session->sent, row.sent);
        EXPECT_EQ(world.session->labels->calls, row.labelChanges);
    }
}

// Only \label brings the player up in the players window; \block, \ignore and \forget merely
// refresh the entry. The label "nosuchlabel" is refused, so Cid appears once in each list, from
// the "none" line before it.
TEST(LocalCommandProcessor, LabelledPlayerIsShownInPlayersWindow) {
    World world;
    world.processor.process("\\label bob green");
    world.processor.process("\\label cid none");
    world.processor.process("\\label cid nosuchlabel");
    world.processor.process("\\block abe");
    world.processor.process("\\ignore boris");
    world.processor.process("\\forget abe");
    EXPECT_EQ(world.session->shownInPlayersWindow, (std::vector<std::string>{"Bob", "Cid"}));
    // Every change of a label reaches the players window; a refused one does not.
    EXPECT_EQ(world.session->refreshedInPlayersWindow,
              (std::vector<std::string>{"Bob", "Cid", "Abe", "Boris", "Abe"}));
}

// Without an active state these lines are still consumed, so they do not leak to the server as
// unknown commands, but they change nothing and print nothing. Even the bare forms, which would
// otherwise clear a selection or list friends, stay silent.
TEST(LocalCommandProcessor, WorldCommandsDoNothingUnlessActive) {
    for (const char* line : {"\\label Bob red", "\\block Bob", "\\forget Bob", "\\ignore Bob", "\\wholabel",
                             "\\select Bob", "\\select", "\\selectitem purse", "\\selectitem"}) {
        SCOPED_TRACE(line);
        World world(/*active=*/false);
        EXPECT_FALSE(world.processor.process(line));
        EXPECT_TRUE(world.session->log.empty());
        EXPECT_TRUE(world.session->labels->calls.empty());
        EXPECT_TRUE(world.session->selectedPlayers.empty());
        EXPECT_TRUE(world.session->selectedItems.empty());
    }
}

// With debug off, the debug commands behave like unknown lines: they pass on to the server, have
// no effect here and are left out of the listing.
TEST(LocalCommandProcessor, DebugCommandsOnlyWithDebugEnabled) {
    World world(true, /*debug=*/false);
    EXPECT_TRUE(world.processor.process("\\snd 5"));
    EXPECT_TRUE(world.processor.process("\\injectservermessage x"));
    EXPECT_TRUE(world.processor.process("\\help"));
    EXPECT_EQ(world.session->log, (std::vector<std::string>{listing}));
    EXPECT_TRUE(world.session->sounds.empty());
    EXPECT_TRUE(world.notifications.empty());

    World debug;
    debug.processor.process("\\help");
    EXPECT_EQ(debug.session->log, (std::vector<std::string>{debugListing}));
}

// A partial name may contain a space, a bare \select clears the selection, and a name that is not
// found leaves it alone, so only two selections are recorded for three lines. None of them carries
// the " from window" suffix.
TEST(LocalCommandProcessor, SelectPlayer) {
    World world;
    world.processor.process("\\select big b");
    world.processor.process("\\select");
    world.processor.process("\\select @next");  // no special meaning: the name "next"
    EXPECT_EQ(world.session->selectedPlayers, (std::vector<std::string>{"Big Bob", "<none>"}));
    EXPECT_EQ(world.session->log, (std::vector<std::string>{"No player named '@next' found in the player list."}));
}

TEST(LocalCommandProcessor, MovePostsMovementOrPrintsHelp) {
    using Move = MoveCommandParameter::Move;
    using S = MoveCommandSpeed;
    using D = MoveCommandDirection;
    // Speed and direction may come in either order and the speed defaults to walk. A later
    // direction replaces an earlier one, so "w e" moves east. "stop" alone gives Stop, but with a
    // direction it becomes a Move at stop speed. A speed without a direction, or an unknown word
    // such as "up", yields no movement and prints the help, which nullopt stands for. A tab and
    // the wide space U+3000 separate words as well.
    const std::vector<std::pair<std::string, std::optional<MoveCommandParameter>>> rows = {
        {"\\move n", Move{S::walk, D::north}},
        {"\\move run sw", Move{S::run, D::southwest}},
        {"\\move sw run", Move{S::run, D::southwest}},
        {"/MOVE NorthEast  WALK", Move{S::walk, D::northeast}},
        {"\\move\tn", Move{S::walk, D::north}},
        {"\\move w e", Move{S::walk, D::east}},
        {"\\move stop", MoveCommandParameter::Stop{}},
        {"\\move n stop", Move{S::stop, D::north}},
        {"\\move run", std::nullopt},
        {"\\move", std::nullopt},
        {"\\move n up", std::nullopt},
        {"\\move n\u3000s", Move{S::walk, D::south}},
    };
    for (const auto& [line, expected] : rows) {
        SCOPED_TRACE(line);
        World world(/*active=*/false);  // movement does not depend on the session's state
        EXPECT_FALSE(world.processor.process(line));
        if (!expected) {
            EXPECT_EQ(world.session->log, (std::vector<std::string>{moveHelp}));
            EXPECT_TRUE(world.notifications.empty());
            continue;
        }
        EXPECT_TRUE(world.session->log.empty());
        // Must be an ASSERT: front() below is undefined on an empty list, so the test has to end
        // here if nothing was posted.
        ASSERT_EQ(world.notifications.size(), 1u);
        EXPECT_EQ(world.postedAnywhere, 1);  // the one about the session
        const auto* posted = std::get_if<MoveCommandRequested>(&world.notifications.front());
        ASSERT_TRUE(posted);
        const auto parameters = posted->parameters;
        EXPECT_EQ(parameters, *expected) << describe(parameters);
    }
}

// Only the single space after the command word is removed. Two spaces were typed, so the message
// still starts with one, and its trailing space survives too. The command works without an active
// session.
TEST(LocalCommandProcessor, InjectServerMessagePostsTheUntrimmedText) {
    World world(/*active=*/false);
    EXPECT_FALSE(world.processor.process("\\injectservermessage  ¬hi there "));
    ASSERT_EQ(world.notifications.size(), 1u);
    EXPECT_EQ(world.postedAnywhere, 1);  // the one about the session
    const auto* posted = std::get_if<InjectServerCommand>(&world.notifications[0]);
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->message, " ¬hi there ");
}

TEST(LocalCommandProcessor, PlaySound) {
    // A sound id is a decimal number from 0 to 65535 with an optional sign, so "+7" is 7 and "-0"
    // is 0. Larger numbers are rejected rather than wrapped: 65536 must not play sound 0. Spaces
    // beyond the separator, hexadecimal and a bare sign are rejected as well. A rejected line is
    // still consumed, and nothing is printed about it.
    const std::vector<std::pair<std::string, std::vector<std::uint16_t>>> rows = {
        {"\\snd 65535", {65535}},
        {"\\snd +7", {7}},
        {"\\snd -0", {0}},
        {"\\snd 65536", {}},
        {"\\snd -1", {}},
        {"\\snd  5", {}},
        {"\\snd 5 ", {}},
        {"\\snd 0x10", {}},
        {"\\snd", {}},
        {"\\snd +", {}},
        {"\\snd 99999999999999999999999", {}},
    };
    for (const auto& [line, sounds] : rows) {
        SCOPED_TRACE(line);
        World world;
        EXPECT_FALSE(world.processor.process(line));
        EXPECT_EQ(world.session->sounds, sounds);
        EXPECT_TRUE(world.session->log.empty());
    }
    World world;
    // The word is matched with its case, unlike command names, so only the lower-case spelling
    // reaches crashSoundHelper().
    world.processor.process("\\snd Crash");
    EXPECT_EQ(world.session->crashes, 0);
    world.processor.process("\\snd crash");
    EXPECT_EQ(world.session->crashes, 1);
}

TEST(LocalCommandProcessor, RecordReportsOnlyWhatHappened) {
    // Declared before the World so that it outlives it. Queued recording changes run when
    // runPending() is called, which lets the test look at the log before and after a turn.
    ScopedManualMainLoop mainLoop;
    World world;
    FakeSession& session = *world.session;
    world.processor.process("\\record on");
    EXPECT_TRUE(session.log.empty()) << "the recording changes on a later turn of the main queue";
    mainLoop.loop().runPending();
    // These four lines are queued together and each must judge the state at its own turn. A movie
    // is already running, so TRUE is refused; 0 stops it; Off then finds nothing to stop; and -7,
    // being nonzero, starts a new one. Had the state been checked while typing, Off would have
    // seen the movie still running.
    world.processor.process("\\record TRUE");
    world.processor.process("\\record 0");
    world.processor.process("\\record Off");
    world.processor.process("\\record -7");
    mainLoop.loop().runPending();
    EXPECT_EQ(session.log, (std::vector<std::string>{"* Recording started.", "* A movie is already being recorded.",
                                                     "* Recording stopped.", "* No movie is being recorded.",
                                                     "* Recording started."}));
    // Two starts and one stop for five commands: a request that does not suit the current state is
    // answered without calling the host.
    EXPECT_EQ(session.starts, 2);
    EXPECT_EQ(session.stops, 1);

    session.log.clear();
    // The -7 line left a movie recording, so the flags are set by hand to reach the case where one
    // is only being played.
    session.recording = false;
    session.playing = true;
    world.processor.process("\\record 1");
    mainLoop.loop().runPending();
    // Cleared only after the loop has run, because the queued command looks at the playing state
    // when its turn comes.
    session.playing = false;
    session.recorderAvailable = false;  // what a session without movie recording answers
    world.processor.process("\\record ON");
    mainLoop.loop().runPending();
    EXPECT_EQ(session.log, (std::vector<std::string>{"* Cannot record a movie while playing one.",
                                                     "* Movie recording is not available."}));
    EXPECT_FALSE(session.recording);
}

// Nothing is asserted: the test passes if no step crashes or throws. It covers both a recording
// change queued before the session went away and new lines given to a processor that outlived its
// session.
TEST(LocalCommandProcessor, CommandsOfAGoneSessionDoNothing) {
    ScopedManualMainLoop mainLoop;
    auto world = std::make_unique<World>();
    world->processor.process("\\record on");
    // A second processor on the same session, held outside the World, so that there is still one
    // to type into after the World is destroyed.
    TWLocalCommandProcessor processor(world->session, true);
    world.reset();
    mainLoop.loop().runPending();
    for (const char* line : {"\\help", "\\info Bob", "\\label Bob red", "\\move n", "\\record on", "\\snd 3",
                             "\\injectservermessage x", "\\label ?"}) {
        processor.process(line);
    }
    mainLoop.loop().runPending();
}

TEST(LabelMatch, MatchGroupName) {
    FakeLabelConfiguration labels;
    // A beginning is enough when it fits a single label, and case, spaces and hyphens are ignored,
    // so " PUR-ple " is purple.
    EXPECT_EQ(matchGroupName(labels, "r"), "red");
    EXPECT_EQ(matchGroupName(labels, " PUR-ple "), "purple");
    // Returns the kind of error thrown for a text and checks that the error carries the text as
    // typed. If nothing is thrown, ADD_FAILURE has already failed the test, and the returned value
    // only satisfies the return type.
    const auto kindOf = [&](const char* text) {
        try {
            matchGroupName(labels, text);
        } catch (const MatchGroupNameError& error) {
            EXPECT_EQ(error.name(), text);
            return error.kind();
        }
        ADD_FAILURE() << text << " matched";
        return MatchGroupNameError::Kind::notFound;
    };
    EXPECT_EQ(kindOf("x"), MatchGroupNameError::Kind::notFound);
    EXPECT_EQ(kindOf("!!"), MatchGroupNameError::Kind::notFound);
    EXPECT_EQ(kindOf(""), MatchGroupNameError::Kind::notFound);
    // A text longer than the label does not match it; the label has to begin with the text, not
    // the other way round.
    EXPECT_EQ(kindOf("reds"), MatchGroupNameError::Kind::notFound);
    // Labels that begin alike, with the shortest one last, to pin down how the order of
    // allLabels() affects matching. The other members are inert stubs that the interface demands.
    struct Pair final : LabelConfigurationProtocol {
        std::vector<std::string> allLabels() const override { return {"green", "gray", "gr"}; }
        std::optional<LabelColor> color(const std::string&) const override { return {}; }
        void cycleLabel(const std::string&, bool) override {}
        LabelStatus status(const std::string&) const override { return LabelStatus::notLabeled(); }
        std::optional<std::string> label(const std::string&) const override { return {}; }
        void setLabel(const std::string&, const std::string&) override {}
        void removeLabel(const std::string&) override {}
        void block(const std::string&) override {}
        void ignore(const std::string&) override {}
    } grays;
    EXPECT_THROW(matchGroupName(grays, "g"), MatchGroupNameError);
    // A second partial match ends the search before the exact one.
    EXPECT_THROW(matchGroupName(grays, "gr"), MatchGroupNameError);
    // Here "gray" is the only label that begins with the text, so the others do not get in the
    // way.
    EXPECT_EQ(matchGroupName(grays, "gra"), "gray");
}

// Builds an item from just the fields that naming and matching depend on; the defaults give an
// item shown by its plain name.
Item item(std::string name, std::uint32_t flags = 0, std::int64_t sequence = 0,
          std::optional<std::string> custom = std::nullopt) {
    Item result;
    result.itemName = std::move(name);
    result.flags = flags;
    result.sequence = sequence;
    result.itemCustomName = std::move(custom);
    return result;
}

// The suffix appears only when flag 0x400 is set; without it the sequence and the custom name are
// both ignored. Numbers count from one while sequence counts from zero, so sequence 1 shows as
// "<#2>". An empty custom name adds no colon. For the largest std::int64_t the shown number is one
// past what that type holds, so adding one in signed arithmetic would overflow.
TEST(SelectItem, DisplayName) {
    EXPECT_EQ(itemDisplayName(item("Shirt")), "Shirt");
    EXPECT_EQ(itemDisplayName(item("Shirt", 0x400, 1)), "Shirt <#2>");
    EXPECT_EQ(itemDisplayName(item("Shirt", 0x401, 1, "Lucky")), "Shirt <#2: Lucky>");
    EXPECT_EQ(itemDisplayName(item("Shirt", 0x400, 0, "")), "Shirt <#1>");
    EXPECT_EQ(itemDisplayName(item("Shirt", 0, 4, "Lucky")), "Shirt");
    EXPECT_EQ(itemDisplayName(item("X", 0x400, std::numeric_limits<std::int64_t>::max())), "X <#9223372036854775808>");
}

// Matching works on display names, which is how "lucky" finds "Ring <#1: Lucky>" and how a quoted
// "Shirt <#2>" picks one of two shirts. Case is ignored beyond ASCII too. The order of items
// matters: in straps one partial match comes before the exact "Purse", which still wins, but in
// bags two come before it and the result is multiple. Text with nothing usable in it gives select
// without an item.
TEST(SelectItem, Matching) {
    const std::vector<Item> shirts = {item("Purse"), item("Shirt", 0x400, 0), item("Shirt", 0x400, 1),
                                      item("Ring", 0x400, 0, "Lucky"), item("\u00C9p\u00E9e")};
    const std::vector<Item> straps = {item("Purse Strap"), item("Purse")};
    const std::vector<Item> bags = {item("Purse Strap"), item("Purse Bag"), item("Purse")};
    // items points to one of the lists above, which must outlive the cases. An empty index means
    // that no item may come back, whether the text was ambiguous, unknown or empty.
    struct Case {
        const std::vector<Item>* items;
        std::string text;
        ItemMatch::Kind kind;
        std::optional<std::size_t> index;
    };
    const std::vector<Case> cases = {
        {&shirts, "purse", ItemMatch::Kind::select, 0},
        {&shirts, "shirt", ItemMatch::Kind::multiple, {}},
        {&shirts, "\"Shirt <#2>\"", ItemMatch::Kind::select, 2},
        {&shirts, "lucky", ItemMatch::Kind::select, 3},
        {&shirts, "\u00E9P\u00C9E", ItemMatch::Kind::select, 4},
        {&shirts, "xyz", ItemMatch::Kind::notFound, {}},
        {&shirts, "", ItemMatch::Kind::select, {}},
        {&shirts, " !!! ", ItemMatch::Kind::select, {}},
        {&shirts, "\xFF", ItemMatch::Kind::select, {}},
        {&straps, "purse", ItemMatch::Kind::select, 1},
        {&bags, "purse", ItemMatch::Kind::multiple, {}},
        {&bags, "strap", ItemMatch::Kind::select, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ItemMatch match = matchInventoryItem(*c.items, c.text);
        EXPECT_EQ(match.kind, c.kind);
        // Compares the item itself, not just the kind, because both shirts share a name and differ
        // only in sequence.
        if (c.index) {
            EXPECT_EQ(match.item, c.items->at(*c.index));
        } else {
            EXPECT_FALSE(match.item);
        }
    }
}

// Clearing reaches the session as a selection of nullopt, once per line, even when the argument is
// only a space. An item that is not found prints a message instead. The World has to be active,
// since an inactive session ignores both lines.
TEST(SelectItem, EmptyTextClearsTheSelection) {
    World world;
    world.processor.process("\\selectitem");
    world.processor.process("\\selectitem  ");
    EXPECT_EQ(world.session->selectedItems, (std::vector<std::optional<Item>>{std::nullopt, std::nullopt}));
}

}  // namespace
