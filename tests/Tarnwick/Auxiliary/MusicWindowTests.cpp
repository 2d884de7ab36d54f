// The composer window against the real music helper (rendering into a file), and against a helper
// that loads but never answers a stop or play request.

#include "Platform/Services/ServiceListener.h"
#include "Platform/UserDefaults/UserDefaults.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "HelperProtocols/MusicHelperProtocol.h"
#include "Platform/NotificationCenter/NotificationCenter.h"
#include "Tarnwick/Helpers/MusicProxy.h"
#include "tests/support/TempFolder.h"
// Qt last: its `emit` keyword must not precede the logging header.
#include "Tarnwick/Auxiliary/TWMusicWindowController.h"
#include "tests/Tarnwick/Window/QtTestEnvironment.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <future>

using namespace std::chrono_literals;

namespace {

// Holds a private folder for the service endpoint and the defaults, and the helpers that connect a
// client and wait for the window. Each test chooses its own helper: the real program, an object in
// this process, or none.
class MusicWindowTest : public ::testing::Test {
protected:
    MusicWindowTest() : defaults(folder.path() / "defaults.json") { AppDefaults(defaults).registerAppDefaults(); }

    // The endpoint lies in the test's own folder, so tests do not meet each other's helpers. The
    // proxy gets a plain pointer to the defaults, which belong to the fixture. No helper program
    // is named here; a test that wants one adds it.
    MusicProxy::Options options() {
        MusicProxy::Options o;
        o.endpoint = ServiceEndpoint::inFolder(MusicHelperProtocol::serviceName, folder.path());
        o.defaults = &defaults;
        o.notificationCenter = std::make_shared<NotificationCenter>();
        o.loadTimeout = 10s;
        o.replyTimeout = 10s;
        return o;
    }
    // The client waits for the helper's first answer: never on the main thread.
    static std::shared_ptr<MusicProxy> connect(MusicProxy::Options o) {
        // The options are copied into the task and get() blocks until the client is made. The
        // result can be null, so callers check it first.
        return std::async(std::launch::async, [o] { return MusicProxy::make(o); }).get();
    }
    // Waits for the end of a request, whether it succeeded or not; 15 seconds outlast a single
    // reply timeout of 10.
    static bool settled(TWMusicWindowController& window) {
        return processEventsUntil([&] { return !window.requestPending(); }, 15000ms);
    }
    static QString title(TWMusicWindowController& window) { return window.composerPlayButton()->text(); }

    TempFolder folder{"tw-composer-"};
    // Declared after the folder because its path is taken from it, and members are built in order
    // of declaration.
    UserDefaults defaults;
};

TEST_F(MusicWindowTest, PlaysTheNotesStopsThemOnTheNextPressAndShowsNotationErrors) {
    TempFolder output;
    ::setenv("TW_MUSIC_OUTPUT_FILE", (output.path() / "music.wav").c_str(), 1);
    auto o = options();
    o.helperProgram = TW_MUSIC_HELPER_PROGRAM;
    // The variable is set only around this call: a helper program started here inherits it, and
    // later ones do not.
    auto client = connect(o);
    ::unsetenv("TW_MUSIC_OUTPUT_FILE");
    ASSERT_TRUE(client);
    TWMusicWindowController window([client] { return client; });
    window.show();

    // A long piece starts: the button offers to stop it.
    window.composerContent()->setPlainText("cdefgab cdefgab cdefgab cdefgab");
    window.composerPlayButton()->click();
    // Checked before any events run, so no answer can have been handled yet.
    EXPECT_FALSE(window.composerPlayButton()->isEnabled());  // until the helper has answered
    ASSERT_TRUE(settled(window));
    EXPECT_EQ(title(window), "Stop");
    EXPECT_EQ(window.playingCount(), 1u);
    // The next press only stops it; the one after starts it again.
    window.composerPlayButton()->click();
    ASSERT_TRUE(settled(window));
    EXPECT_EQ(title(window), "Play");
    // The count also rises on the press that stops, so it does not tell how many pieces were
    // started.
    EXPECT_EQ(window.playingCount(), 2u);
    window.composerPlayButton()->click();
    ASSERT_TRUE(settled(window));
    EXPECT_EQ(title(window), "Stop");
    window.composerPlayButton()->click();
    ASSERT_TRUE(settled(window));
    // Kept as a base, so the check on the short piece does not depend on the presses before it.
    const auto stopped = window.playingCount();

    // A short piece that ends on its own gives the button back.
    window.composerContent()->setPlainText("c");
    window.composerPlayButton()->click();
    ASSERT_TRUE(settled(window));
    EXPECT_EQ(title(window), "Stop");
    EXPECT_TRUE(processEventsUntil([&] { return title(window) == "Play"; }, 10000ms));
    // One more for the start alone: a piece that ends by itself does not raise the count, unlike a
    // stopping press.
    EXPECT_EQ(window.playingCount(), stopped + 1);

    // Notes the helper refuses: the title stays and its message follows the notes in brackets.
    processEventsUntil([] { return false; }, 1500ms);  // the short piece has ended for the helper too
    // A notation error comes back as the helper's answer, so the request settles normally and only
    // the text shows the failure.
    window.composerContent()->setPlainText("c@=0");
    window.composerPlayButton()->click();
    ASSERT_TRUE(settled(window));
    EXPECT_EQ(title(window), "Play");
    EXPECT_EQ(window.composerContent()->toPlainText().toStdString(),
              "c@=0\n\n<Failed to play song: general(\"Invalid tempo (-1)\")>");
}

// Loads, then holds every stop and play request without answering.
class SilentHelper final : public ServiceExportedObject {
public:
    void handle(std::uint16_t method, const ServiceArguments&, ServiceReply reply) override {
        // Loading has to be answered, or no client would come about and the test would end before
        // it reaches the window.
        if (method == std::uint16_t(MusicHelperProtocol::Method::loadWithVolume)) reply.send();
        held_.push_back(reply);
    }

private:
    // Keeps the replies for as long as the helper object exists, so the requests stay open instead
    // of being let go when handle() returns.
    std::vector<ServiceReply> held_;
};

TEST_F(MusicWindowTest, AHelperThatNeverAnswersIsReportedAfterBothWaits) {
    auto o = options();
    ServiceListener::Options listening;
    listening.firstClientTimeout = 60s;
    ServiceListener listener(
        o.endpoint, [](const ServicePeer&) { return std::make_shared<SilentHelper>(); }, listening);
    // The listener must be running before connect(), which waits for the answer to the load
    // request.
    listener.resume();
    // Shortened before the options are copied into the client: a stop and a play request that each
    // wait 300 ms take well under the limit in settled().
    o.replyTimeout = 300ms;
    auto client = connect(o);
    ASSERT_TRUE(client);
    TWMusicWindowController window([client] { return client; });
    window.composerContent()->setPlainText("cde");
    window.composerPlayButton()->click();
    ASSERT_TRUE(settled(window));
    EXPECT_EQ(title(window), "Play");
    EXPECT_EQ(window.composerContent()->toPlainText(), "cde\n\n<It looks like the Music Helper crashed.>");
    // A start that was never confirmed does not count.
    EXPECT_EQ(window.playingCount(), 0u);
}

TEST_F(MusicWindowTest, WithoutAMusicClientPlayingDoesNothing) {
    // The window asks a function for its client, and here that function has none to give. Playing
    // must then leave no pending request, no disabled button and no message in the notes.
    TWMusicWindowController window([] { return std::shared_ptr<MusicProxy>(); });
    window.composerContent()->setPlainText("cde");
    window.playComposition();
    EXPECT_FALSE(window.requestPending());
    EXPECT_TRUE(window.composerPlayButton()->isEnabled());
    EXPECT_EQ(window.composerContent()->toPlainText(), "cde");
}

TEST_F(MusicWindowTest, TheCustomAreaShowsTheChosenInstrumentOnlyWhileTheToggleIsOff) {
    // An empty function will do, since choosing instruments needs no client.
    TWMusicWindowController window({});
    auto* picker = window.composerInstrumentPicker();
    ASSERT_EQ(picker->count(), 23);
    EXPECT_EQ(picker->itemText(0), "Lucky Lyra");
    EXPECT_EQ(picker->itemText(22), "Glass Jug");
    // Reads the widgets anew at each call, so the same lambda serves before and after every
    // change.
    auto fields = [&] {
        return std::vector<QString>{window.maxChord()->text(), window.midi()->text(), window.pitch()->text(),
                                    window.linger()->isChecked() ? "linger" : "-"};
    };
    EXPECT_EQ(fields(), (std::vector<QString>{"6", "46", "12", "-"}));  // Lucky Lyra

    window.customToggle()->setChecked(true);
    // isHidden() rather than isVisible(), because the window itself is never shown and its
    // children would count as invisible either way.
    EXPECT_TRUE(window.customMusicArea()->isHidden());
    picker->setCurrentText("Bagpipe");
    EXPECT_EQ(fields(), (std::vector<QString>{"6", "46", "12", "-"}));  // unchanged while hidden
    // Switching the toggle off must fill the fields from the instrument picked in the meantime,
    // not only uncover them.
    window.customToggle()->setChecked(false);
    EXPECT_FALSE(window.customMusicArea()->isHidden());
    EXPECT_EQ(fields(), (std::vector<QString>{"3", "109", "1", "linger"}));
    // The two escaped bytes are the UTF-8 form of "è"; the text must match the entry exactly to
    // select it.
    picker->setCurrentText("Mammoth Viol\xC3\xA8ne");
    EXPECT_EQ(fields(), (std::vector<QString>{"2", "43", "-24", "-"}));
}

TEST_F(MusicWindowTest, ExportingSaysItIsNotBuilt) {
    TWMusicWindowController window({});
    window.show();
    window.exportComposition();
    // The call has already returned with the alert still open, so it does not block, and the test
    // can find it by its object name.
    auto* alert = window.findChild<QMessageBox*>("notImplementedAlert");
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "Not Implemented!");
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().front()->text(), "Will Do!");
    alert->buttons().front()->click();
    // The alert must be destroyed, not just closed, and that may take a few turns of the event
    // loop.
    EXPECT_TRUE(processEventsUntil([&] { return !window.findChild<QMessageBox*>("notImplementedAlert"); }));
}

}  // namespace
