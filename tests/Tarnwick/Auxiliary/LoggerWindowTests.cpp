/*
 * Checks the text log of a session, from the lines handed in to the file on disk and the text in
 * the window. A test typically sets the log folder, calls startLog() for a character and then
 * append(), which feeds a file and a text view that follow different rules: the file keeps each
 * appended line whole, while the view is bounded in lines and characters and catches up at its
 * next refresh. Hence drain() comes before most reads of the file, and waitForTheWindow() or a
 * polling loop before reads of a visible view. Other tests cover the find bar, links, failure
 * reports and window naming.
 */
#include "Tarnwick/Core/AppDefaults.h"
#include "tests/Tarnwick/Auxiliary/SideWindowTestSupport.h"
#include "tests/support/Eventually.h"
#include "Tarnwick/Auxiliary/SideWindow.h"
#include "Tarnwick/Window/LogLineFormat.h"
#include "Tarnwick/Window/LogLinks.h"

#include <QTextBlock>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <sstream>

namespace fs = std::filesystem;

#include <QTextCursor>
#include <QTextDocument>

namespace {

// Builds one log line. Callers pass false for speech and leave the flag true for most others; the
// log is expected to take both, as the first test mixes them in one batch and finds both in file
// and window.
TWSessionLog::Line line(std::string text, bool sidebar = true) {
    TWSessionLog::Line result;
    result.text = std::move(text);
    result.sidebar = sidebar;
    return result;
}

// Gives each test a fresh controller over the base fixture's session and side-window environment.
// The controller starts without a view, a log folder or a current character, so a test sets up
// just what it is about.
class LoggerWindowTest : public SideWindowTest {
protected:
    // The base goes first because the controller is built from its session and environment.
    void SetUp() override {
        SideWindowTest::SetUp();
        logger = std::make_shared<TWLoggerViewController>(*session, sideEnvironment);
    }
    // Runs in the reverse order of SetUp, so the fixture lets go of the controller before the base
    // takes down the session it was built on.
    void TearDown() override {
        logger.reset();
        SideWindowTest::TearDown();
    }
    // Waits for the lines handed to the shown window to reach its text, at its next refresh.
    void waitForTheWindow() const {
        // Needs a view that already exists, since textView() is null until one is made. qWaitFor
        // keeps the event loop running, which lets the refresh happen. A failed ASSERT here ends
        // only this helper, and the calling test goes on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !logger->textView()->refreshPending(); }, 10000));
    }
    // The time in the name is the fixture's fixed clock, the same moment that the timestamp test
    // reads as 9:05:01p, so the path can be worked out before the file exists.
    fs::path logFile(const std::string& character) const {
        return folder.path() / "logs" / character / "TW Log 2024:03:07 21.05.01.txt";
    }
    // Shared because a window controller or a session log may be handed it too. Tests that need
    // other bounds assign a new controller, which is fully built before the old one is released.
    std::shared_ptr<TWLoggerViewController> logger;
};

}  // namespace

// Follows one log through its life: plain lines, links, time prefixes switched on midway, then a
// change of character.
TEST_F(LoggerWindowTest, WritesEveryLineToFileAndWindowWithOneTimePrefixPerBatch) {
    // Only the root folder is made here; the folder for the character inside it has to come from
    // starting the log.
    fs::create_directories(folder.path() / "logs");
    AppDefaults(store).setTextLogFolder(folder.path() / "logs");
    logger->view()->show();
    logger->startLog("Bob");
    logger->append(
        {line("* Recording started."), line("Ann says, \"see https://example.com/x or javascript:alert(1)\"", false)});
    drain();
    waitForTheWindow();
    // Each line in the file ends with a newline, whereas the view's text has newlines only between
    // its blocks, so the next expectation lacks the last one.
    EXPECT_EQ(readFile(logFile("Bob")),
              "* Recording started.\nAnn says, \"see https://example.com/x or javascript:alert(1)\"\n");
    EXPECT_EQ(logger->textView()->toPlainText().toStdString(),
              "* Recording started.\nAnn says, \"see https://example.com/x or javascript:alert(1)\"");
    const QString html = logger->textView()->document()->toHtml();
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"https://example.com/x\"")));
    // The word itself stays in the shown text, so what decides this check is that no link target
    // begins with it.
    EXPECT_FALSE(html.contains(QStringLiteral("javascript")) && html.contains(QStringLiteral("href=\"javascript")));
    // The link looks like one: underlined in the link colour; the words around it do not.
    const auto formatAt = [&](const QString& text) {
        QTextCursor cursor = logger->textView()->document()->find(text);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda
        // returns a format.
        EXPECT_FALSE(cursor.isNull()) << text.toStdString();
        // find() leaves the cursor at the end of the match and charFormat() looks at the character
        // before it, so the format is that of the last matched letter.
        return cursor.charFormat();
    };
    const QTextCharFormat link = formatAt(QStringLiteral("example.com"));
    EXPECT_TRUE(link.isAnchor());
    EXPECT_TRUE(link.fontUnderline());
    EXPECT_EQ(link.foreground().color(), logger->textView()->palette().color(QPalette::Link));
    const QTextCharFormat words = formatAt(QStringLiteral("says"));
    EXPECT_FALSE(words.fontUnderline());
    EXPECT_NE(words.foreground().color(), link.foreground().color());

    // The setting is changed while Bob's log is open and must hold from the next append, without
    // another startLog().
    store.set(DefaultsKey::textLogTimestamps, true);
    logger->append({line("one"), line("two")});
    drain();
    const std::string prefix = TWSessionLog::formatTimestamp(fixedTime());
    // Pins the format with a literal as well, since the file check below takes its prefix from the
    // same formatter and would not notice a change in it.
    EXPECT_EQ(prefix, "3/7/24 9:05:01p ");
    // The prefix stands on both lines of the batch, not just on the first.
    EXPECT_TRUE(readFile(logFile("Bob")).ends_with(prefix + "one\n" + prefix + "two\n"));

    // A new log-in clears the window and starts a new file.
    logger->startLog("Ann");
    EXPECT_TRUE(logger->textView()->toPlainText().isEmpty());
    // Ann's file is there before any line has been appended for her.
    EXPECT_TRUE(fs::exists(logFile("Ann")));
    EXPECT_EQ(session->log()->lastLine(), std::nullopt);  // nothing reported
}

// The window shows only the newest lines; the file keeps every one.
TEST_F(LoggerWindowTest, TheWindowKeepsOnlyTheNewestLinesAndTheFileAll) {
    fs::create_directories(folder.path() / "logs");
    AppDefaults(store).setTextLogFolder(folder.path() / "logs");
    // Five batches of 100 make 500 lines, 100 more than the window may keep, so it has to drop
    // some on the way.
    const std::size_t cap = 400;
    SideWindowEnvironment limited = sideEnvironment;
    limited.textLogLineLimit = cap;
    // The limit is read from the environment given to the constructor, so the fixture's controller
    // is replaced rather than changed.
    logger = std::make_shared<TWLoggerViewController>(*session, limited);
    logger->view()->show();
    logger->startLog("Bob");
    std::vector<TWSessionLog::Line> batch(cap / 4);
    int number = 0;
    for (int round = 0; round < 5; ++round) {
        for (auto& each : batch) each.text = "spin " + std::to_string(++number);
        logger->append(batch);
    }
    drain();
    waitForTheWindow();
    const QTextDocument* shown = logger->textView()->document();
    // Once over its bound, the window makes room for a sixteenth of it at once.
    EXPECT_LE(static_cast<std::size_t>(shown->blockCount()), cap);
    // With a cap of 400 a sixteenth is 25, so the count must lie between 375 and 400. The lower
    // bound shows that trimming does not throw away more than that share.
    EXPECT_GE(static_cast<std::size_t>(shown->blockCount()), cap - cap / 16);
    EXPECT_EQ(shown->lastBlock().text().toStdString(), "spin " + std::to_string(number));
    const std::string written = readFile(logFile("Bob"));
    EXPECT_EQ(static_cast<std::size_t>(std::count(written.begin(), written.end(), '\n')), std::size_t(number));
}

// A closed window lays nothing out: its lines wait, no more than it keeps, and are shown when it
// is shown again; the file has every line at once.
TEST_F(LoggerWindowTest, AClosedWindowShowsTheNewestLinesWhenShownAndTheFileHasAll) {
    fs::create_directories(folder.path() / "logs");
    AppDefaults(store).setTextLogFolder(folder.path() / "logs");
    SideWindowEnvironment limited = sideEnvironment;
    limited.textLogLineLimit = 400;
    logger = std::make_shared<TWLoggerViewController>(*session, limited);
    QWidget* view = logger->view();
    logger->startLog("Bob");
    // 1000 lines against a limit of 400, in a single append, while the view exists but has never
    // been shown.
    std::vector<TWSessionLog::Line> batch(1000);
    int number = 0;
    for (auto& each : batch) each.text = "spin " + std::to_string(++number);
    logger->append(batch);
    drain();
    const QTextDocument* shown = logger->textView()->document();
    EXPECT_TRUE(shown->isEmpty()) << "nothing laid out while the window is closed";
    const std::string written = readFile(logFile("Bob"));
    EXPECT_EQ(static_cast<std::size_t>(std::count(written.begin(), written.end(), '\n')), batch.size());

    view->show();
    // There is no wait for a refresh here: show() itself must lay out the waiting lines. The queue
    // was already cut to 400, so the view is at its bound, not over it, and no extra room is made.
    EXPECT_EQ(shown->blockCount(), 400);
    EXPECT_EQ(shown->firstBlock().text().toStdString(), "spin 601");
    EXPECT_EQ(shown->lastBlock().text().toStdString(), "spin 1000");

    view->hide();
    logger->append({line("later")});
    // A hidden view keeps its old text; the new line only waits.
    EXPECT_EQ(shown->lastBlock().text().toStdString(), "spin 1000");
    view->show();
    EXPECT_EQ(shown->lastBlock().text().toStdString(), "later");
    // 400 shown lines and one waiting make 401, over the bound, so the view goes down to 400 - 25
    // = 375. That drops 26 lines, which moves the first one from "spin 601" to "spin 627".
    EXPECT_EQ(shown->blockCount(), 400 - 400 / 16) << "over its bound, the window makes room for a sixteenth";
    EXPECT_EQ(shown->firstBlock().text().toStdString(), "spin 627");

    // A new log-in forgets what waits.
    view->hide();
    logger->append({line("old log-in")});
    // Has to clear both the lines already laid out and the one still waiting, or the text below
    // would hold more than "new log-in".
    logger->startLog("Bob");
    logger->append({line("new log-in")});
    view->show();
    EXPECT_EQ(logger->textView()->toPlainText().toStdString(), "new log-in");
}

// A giant line without spaces is cut in the window and whole in the file; giant lines with
// spaces keep the window within its budget.
TEST_F(LoggerWindowTest, GiantLinesAreCutInTheWindowAndWholeInTheFile) {
    fs::create_directories(folder.path() / "logs");
    AppDefaults(store).setTextLogFolder(folder.path() / "logs");
    // The budget counts characters of the whole view, a second bound beside the number of lines.
    // Ten times the longest shown line leaves room for several cut lines but not for all 30 that
    // follow.
    const std::size_t budget = 10 * maximumShownLineLength;
    logger = std::make_shared<TWLoggerViewController>(*session, sideEnvironment, budget);
    logger->view()->show();
    logger->startLog("Bob");
    const std::string giant(60000, 'x');
    logger->append({line(giant)});
    const QTextDocument* shown = logger->textView()->document();
    // Events are processed inside the poll because the view takes new text from the event loop;
    // without that the last block would never change.
    const auto shows = [&](const QString& start) {
        return eventually([&] {
            QCoreApplication::processEvents();
            return shown->lastBlock().text().startsWith(start);
        });
    };
    ASSERT_TRUE(shows(QStringLiteral("x")));
    // The window shows the first maximumShownLineLength characters and an ellipsis (U+2026) in
    // place of the rest.
    EXPECT_EQ(logger->textView()->toPlainText(), QString(maximumShownLineLength, 'x') + QChar(0x2026));

    std::string words;
    // 12000 times five characters gives 60000, as long as the first giant line but with places to
    // break it.
    for (int i = 0; i < 12000; ++i) words += "word ";
    std::string expectedFile = giant + "\n";
    for (int i = 0; i < 30; ++i) {
        const std::string text = "line " + std::to_string(i) + " " + words;
        logger->append({line(text)});
        expectedFile += text + "\n";
    }
    ASSERT_TRUE(shows(QStringLiteral("line 29 word")));
    EXPECT_EQ(readFile(logFile("Bob")), expectedFile);
    // characterCount() includes block separators and the ellipses, so these too must fit in the
    // budget.
    EXPECT_LE(static_cast<std::size_t>(shown->characterCount()), budget);
    // Keeping the budget must not empty the view down to the newest line alone.
    EXPECT_GT(shown->blockCount(), 1);
    EXPECT_TRUE(shown->lastBlock().text().startsWith(QStringLiteral("line 29 word")));
    EXPECT_TRUE(shown->lastBlock().text().endsWith(QChar(0x2026)));
}

// With no folder set, starting a log and appending to it are quiet: file() stays null, nothing is
// created on disk, and the session log gets no complaint.
TEST_F(LoggerWindowTest, WithoutFolderNoFileAndNoReport) {
    logger->startLog("Bob");
    logger->append({line("hello")});
    drain();
    EXPECT_EQ(logger->file(), nullptr);
    EXPECT_FALSE(fs::exists(folder.path() / "logs"));
    EXPECT_EQ(session->log()->lastLine(), std::nullopt);
}

// Lines that come before the window's view is made wait for it, within its bounds, and show when
// it is shown; a new log-in forgets them.
TEST_F(LoggerWindowTest, LinesFromBeforeTheViewIsMadeShowWhenItIsShown) {
    SideWindowEnvironment limited = sideEnvironment;
    limited.textLogLineLimit = 400;
    logger = std::make_shared<TWLoggerViewController>(*session, limited);
    logger->startLog("Bob");
    logger->append({line("* old log-in")});
    logger->startLog("Bob");
    // These two lines and the 1000 after them make 1002 waiting lines. Only the last 400 are kept,
    // so these two are gone by the time the view is made.
    logger->append({line("* Starting movie 'a.twmov'..."), line("Ann says, \"hi\"", false)});
    std::vector<TWSessionLog::Line> batch(1000);
    int number = 0;
    for (auto& each : batch) each.text = "spin " + std::to_string(++number);
    logger->append(batch);
    // Guards the premise of the test: nothing so far may have created the view. The window
    // controller below brings it into being.
    ASSERT_EQ(logger->textView(), nullptr);
    TWLoggerWindowController window(*session, logger, limited);
    window.window()->show();
    const QTextDocument* shown = logger->textView()->document();
    EXPECT_EQ(shown->blockCount(), 400) << "no more than the window keeps";
    EXPECT_EQ(shown->firstBlock().text().toStdString(), "spin 601");
    EXPECT_EQ(shown->lastBlock().text().toStdString(), "spin 1000");

    // The same two lines again, now with the view on screen, so they arrive through a refresh and
    // nothing pushes them out.
    logger->startLog("Bob");
    logger->append({line("* Starting movie 'a.twmov'..."), line("Ann says, \"hi\"", false)});
    waitForTheWindow();
    EXPECT_EQ(logger->textView()->toPlainText().toStdString(), "* Starting movie 'a.twmov'...\nAnn says, \"hi\"");
}

// Lines the session log drops while the main thread is held (its guard) leave one line in the
// text-log file, where they were, saying how many.
TEST_F(LoggerWindowTest, LinesDroppedForAHeldMainThreadLeaveALineInTheFile) {
    fs::create_directories(folder.path() / "logs");
    AppDefaults(store).setTextLogFolder(folder.path() / "logs");
    // 65536 bytes of waiting text, against 100 lines of about 1000 characters each, so a good part
    // of them cannot be held.
    const std::size_t bound = 64 * 1024;
    // The controller is given to a separate session log, and the lines take the whole path through
    // it. The test never calls startLog() itself, so restart() must pass the log-in on for Bob's
    // file to exist.
    TWSessionLog log({}, logger, TWSessionLog::defaultMaximumLineCount, TWSessionLog::Clock::now,
                     TWSessionLog::defaultMaximumTextBytes, std::make_shared<WaitingTextBudget>(bound));
    log.restart("Bob");
    // The loop does not return to the event loop, which is what holds the main thread; the text
    // can only pile up until drain().
    for (int i = 0; i < 100; ++i) log.append({line(std::to_string(i) + std::string(1000, 'x'))});
    drain();
    std::istringstream written(readFile(logFile("Bob")));
    std::vector<std::string> lines;
    for (std::string each; std::getline(written, each);) lines.push_back(each);
    ASSERT_GE(lines.size(), 2u);
    // The first line of the file is the notice, the others are lines that were kept.
    const std::size_t kept = lines.size() - 1;
    EXPECT_LT(kept, 64u);
    EXPECT_EQ(lines.front(), "* " + std::to_string(100 - kept) +
                                 " lines were dropped here: text came in faster than the client could take it.");
    // Lines are numbered from 0, so the first one kept carries the number of those dropped: if 60
    // are kept, the notice says 40 and the next line starts with "40x". stoi() reads the digits
    // and stops at the x.
    EXPECT_EQ(std::stoi(lines[1]), int(100 - kept)) << "the newest, without a gap";
    EXPECT_TRUE(lines.back().starts_with("99x"));
}

// The find bar, walked with keys: Ctrl+F opens it, Return finds the next match, wrapping round;
// a word that is not there leaves the selection and the scroll position where they were and says
// "Not found"; Escape closes the bar and gives the text back the keyboard.
TEST_F(LoggerWindowTest, TheFindBarKeepsThePlaceWhenNothingMatchesAndClosesOnEscape) {
    TWLoggerWindowController window(*session, logger, sideEnvironment);
    std::vector<TWSessionLog::Line> batch(300);
    int number = 0;
    for (auto& each : batch) each.text = "line " + std::to_string(++number);
    batch[149].text = "the needle is here";
    logger->append(batch);
    window.window()->resize(400, 300);
    window.window()->showAndActivate();
    // Keyboard focus is only given in an active window, so the hasFocus() checks below depend on
    // this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.window()));
    waitForTheWindow();
    LogTextView* text = logger->textView();
    QScrollBar* scroller = text->verticalScrollBar();
    ASSERT_GT(scroller->maximum(), 0);
    EXPECT_EQ(scroller->value(), scroller->maximum()) << "a new window shows the newest lines";

    text->setFocus();
    QTest::keyClick(text, Qt::Key_F, Qt::ControlModifier);
    QLineEdit* field = logger->findField();
    QWidget* bar = field->parentWidget();
    ASSERT_TRUE(bar->isVisible());
    ASSERT_TRUE(field->hasFocus());
    QTest::keyClicks(field, QStringLiteral("needle"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(text->textCursor().selectedText(), QStringLiteral("needle"));
    QCoreApplication::processEvents();
    // Taken after events have run, so it is the settled position that the failed search is
    // compared with.
    const int atMatch = scroller->value();
    EXPECT_LT(atMatch, scroller->maximum()) << "the view went to the match";
    EXPECT_FALSE(logger->notFoundLabel()->isVisible());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(text->textCursor().selectedText(), QStringLiteral("needle")) << "wrapped round to the one match";

    // Selects the old word so that the typing replaces it; otherwise the field would hold both
    // words.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("haystack"));
    QTest::keyClick(field, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_TRUE(logger->notFoundLabel()->isVisible());
    EXPECT_EQ(logger->notFoundLabel()->text(), QStringLiteral("Not found"));
    EXPECT_EQ(scroller->value(), atMatch) << "the view stays where it was";
    EXPECT_EQ(text->textCursor().selectedText(), QStringLiteral("needle"));
    // Editing the field is enough to hide the label, without a new search.
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_FALSE(logger->notFoundLabel()->isVisible()) << "the sign is about the last search only";

    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(text->hasFocus());
    // Closed, the bar leaves Escape alone; Ctrl+F opens it again, Escape closes it from the text.
    QTest::keyClick(text, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(bar->isVisible());
    // Opening the bar moved the focus into its field; moving it back makes Escape arrive at the
    // text view.
    text->setFocus();
    QTest::keyClick(text, Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(LoggerWindowTest, AFileInPlaceOfTheCharacterFolderIsReportedInTheSessionLog) {
    fs::create_directories(folder.path() / "logs");
    AppDefaults(store).setTextLogFolder(folder.path() / "logs");
    // The stream is a temporary, closed at the end of this statement, so the file is in the way
    // before startLog() tries to make a folder of that name.
    std::ofstream(folder.path() / "logs" / "Bob") << "x";
    logger->startLog("Bob");
    // The failure leaves the log without a file instead of throwing.
    EXPECT_EQ(logger->file(), nullptr);
    const auto last = session->log()->lastLine();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->text, "* Failed to create text log folder contains a file named 'Bob'.");
}

TEST_F(LoggerWindowTest, OnlyWebAndMailLinksOpen) {
    std::vector<std::string> opened;
    // Records the addresses instead of opening them. The final count of two for four calls shows
    // that the refused ones never reached the opener.
    const LinkOpener open = [&](const QUrl& url) { opened.push_back(url.toString().toStdString()); };
    EXPECT_TRUE(openLink(QUrl("https://example.com"), open));
    EXPECT_TRUE(openLink(QUrl("mailto:a@b.org"), open));
    EXPECT_FALSE(openLink(QUrl("file:///etc/passwd"), open));
    EXPECT_FALSE(openLink(QUrl("javascript:alert(1)"), open));
    EXPECT_EQ(opened.size(), 2u);
}

// A click on a link in the window reports its address (which only then goes to openLink); a
// click on other text reports nothing, and a drag still selects the text.
TEST_F(LoggerWindowTest, AClickOnALinkInTheWindowTakesItsAddress) {
    logger->view()->resize(500, 300);
    logger->view()->show();
    logger->append({line("Ann says, \"see www.example.org now\"", false)});
    drain();
    waitForTheWindow();
    LogTextView* text = logger->textView();
    QSignalSpy clicked(text, &LogTextView::anchorClicked);
    // Gives a point two pixels right of where the word starts and halfway up its row. cursorRect()
    // works in viewport coordinates, so the mouse events go to the viewport. The word must occur
    // in the first block.
    const auto pointOn = [&](const QString& word) {
        QTextCursor cursor(text->document());
        cursor.setPosition(int(text->document()->firstBlock().text().indexOf(word)));
        const QRect caret = text->cursorRect(cursor);
        return QPoint(caret.left() + 2, caret.center().y());
    };
    QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, pointOn(QStringLiteral("says")));
    EXPECT_EQ(clicked.count(), 0);
    QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, pointOn(QStringLiteral("example")));
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toUrl(), QUrl("http://www.example.org"));
    // The drag starts before the link and ends after it. It must select text and leave the click
    // count at one, though it passes over the address.
    QTest::mousePress(text->viewport(), Qt::LeftButton, {}, pointOn(QStringLiteral("says")));
    QTest::mouseMove(text->viewport(), pointOn(QStringLiteral("now")));
    QTest::mouseRelease(text->viewport(), Qt::LeftButton, {}, pointOn(QStringLiteral("now")));
    EXPECT_TRUE(text->textCursor().selectedText().startsWith(QStringLiteral("says")));
    EXPECT_EQ(clicked.count(), 1);
}

// The session number, 3 in this fixture, goes into the title and the name under which the frame is
// saved, which keeps the windows of several sessions apart. For number 1 the title stays bare.
TEST_F(LoggerWindowTest, WindowTitleAndFrameNameCarryTheSessionId) {
    TWLoggerWindowController windowController(*session, logger, sideEnvironment);
    SideWindow* window = windowController.window();
    EXPECT_EQ(window->windowTitle().toStdString(), "Text Log (#3)");
    EXPECT_EQ(window->frameSaveName(), "TWLoggerWindow_3");
    EXPECT_EQ(SideWindow::titleFor(QStringLiteral("Text Log"), 1).toStdString(), "Text Log");
}
