// The preferences window and its panes, the password manager, the image debug window and the
// transfer wizard, each on a settings store of its own, under the offscreen platform.

#include "Platform/Dispatch/Dispatch.h"
#include "Tarnwick/Accounts/CharacterDb.h"
#include "Tarnwick/App/Preferences/ImageDebugWindowController.h"
#include "Tarnwick/App/Preferences/TWAdvancedPrefsViewController.h"
#include "Tarnwick/App/Preferences/TWDebugPrefsViewController.h"
#include "Tarnwick/App/Preferences/TWPasswordManagerViewController.h"
#include "Tarnwick/App/Preferences/TWPrefsViewController.h"
#include "Tarnwick/App/Preferences/TWPrefsWindowController.h"
#include "Tarnwick/App/Preferences/TransferWizardWindowController.h"
#include "Tarnwick/Core/AppDefaults.h"
#include "Tarnwick/DataFiles/TWFileCore.h"
#include "Tarnwick/DataFiles/TWImageFile.h"
#include "Tarnwick/Network/ConnectionErrors.h"
#include "Tarnwick/Session/SessionEvents.h"
#include "Tarnwick/Session/TWGameSession.h"
#include "tests/Tarnwick/Login/LoginTestSupport.h"
#include "tests/support/DataFileFixtures/ImageFileBuilder.h"
#include "tests/support/DataFileFixtures/TestAssets.h"
#include "tests/support/TempFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <thread>

using logintest::InMemorySecretStore;
using logintest::NotificationRecorder;
using logintest::TemporaryDefaults;

namespace {

// Runs the Qt event loop (and with it the main queue) until `done` holds or 5 s have passed.
bool spinUntil(const std::function<bool()>& done, std::chrono::seconds patience = std::chrono::seconds(5)) {
    // The steady clock keeps a change of the system time from stretching or cutting the wait. A
    // caller that passes its own patience replaces the 5 s, as the wait for the modal folder
    // dialog does with 60 s.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        // The deadline is looked at only after done() has said no, so a condition that already
        // holds succeeds with no patience left, and whatever the last round of events brought
        // about still counts.
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Without a flag to wait for more events this returns as soon as none are pending, and
        // otherwise after about 10 ms. The loop therefore polls done() again and again instead of
        // sleeping until something happens.
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A folder chooser that answers at once with a prepared result, and counts its requests.
struct FakeChooser {
    // Read when a request arrives, not when function() is called, so a test can change the answer
    // between two clicks on the same pane.
    FolderChooserResult answer;
    int requests = 0;
    std::filesystem::path lastStart;
    PreferencesServices::FolderChooserAsync function() {
        // The lambda keeps a pointer to this FakeChooser, which must outlive the services and
        // panes holding the function; the tests declare it before them. Because done() runs before
        // the lambda returns, a test can check the pane right after the click without running the
        // event loop.
        return [this](QWidget*, const FolderChooserRequest& request, std::function<void(FolderChooserResult)> done) {
            ++requests;
            lastStart = request.startLocation;
            done(answer);
        };
    }
};

// A test that looks at the saved names' pictures gives its own database.
PreferencesServices servicesOn(UserDefaults& store) {
    // The character database function yields a null pointer here, and each call makes a
    // notification centre of its own. A test that wants to listen must therefore use the centre
    // held by the very services it passes to its pane, or put its own centre in.
    PreferencesServices services(store, std::make_shared<NotificationCenter>(), [] { return std::shared_ptr<CharacterDb>(); });
    // Tests that save, show or forget passwords replace this store with an InMemorySecretStore
    // before they make their pane.
    services.secretStore = makeLibsecretStore();
    return services;
}

}  // namespace

TEST(GeneralPreferences, ClickModeRadiosFollowAndWriteTheStore) {
    TemporaryDefaults defaults;
    TWPrefsViewController pane(servicesOn(defaults.store()));
    // Nothing is stored under ClickMode yet, so this is the pane's choice for a missing value.
    EXPECT_TRUE(pane.clickHoldRadio->isChecked());
    EXPECT_FALSE(pane.clickToggleRadio->isChecked());
    pane.clickToggleRadio->click();
    // value_or("") turns a missing key into a failed comparison, where dereferencing the empty
    // optional would be undefined.
    EXPECT_EQ(defaults.store().stringForKey("ClickMode").value_or(""), "Toggle");
    EXPECT_TRUE(pane.clickToggleRadio->isChecked());
    pane.changeMovement(nullptr);  // another sender changes nothing
    EXPECT_EQ(defaults.store().stringForKey("ClickMode").value_or(""), "Toggle");
}

TEST(GeneralPreferences, VolumeSlidersAndDemoButtons) {
    TemporaryDefaults defaults;
    AppDefaults(defaults.store()).registerAppDefaults();
    TWPrefsViewController pane(servicesOn(defaults.store()));
    // setChecked() does not emit clicked(), so the handler is called by hand. Unlike click(),
    // which flips the box, this leaves it ticked whatever state the registered defaults gave it.
    pane.enableSoundCheckbox->setChecked(true);
    pane.toggleSoundEnabled();
    // The slider counts in percent and the store holds a fraction, so 40 becomes 0.4. No handler
    // is called here: the change of value alone must reach the store.
    pane.soundVolumeSlider->setValue(40);
    EXPECT_DOUBLE_EQ(defaults.store().doubleForKey("SoundVolume"), 0.4);
    EXPECT_TRUE(pane.demoSoundVolumeButton->isEnabled());
    // The demo button depends on the volume as well as on the switch: at 0 it is disabled although
    // sound is still on.
    pane.soundVolumeSlider->setValue(0);
    EXPECT_DOUBLE_EQ(defaults.store().doubleForKey("SoundVolume"), 0.0);
    EXPECT_FALSE(pane.demoSoundVolumeButton->isEnabled());

    // The volume goes above zero again first. Otherwise the demo button would already be disabled
    // by the volume, and the check after switching sound off would prove nothing.
    pane.soundVolumeSlider->setValue(70);
    pane.enableSoundCheckbox->click();  // off
    EXPECT_FALSE(defaults.store().boolForKey("SoundEnabled"));
    pane.refresh();
    EXPECT_FALSE(pane.soundVolumeSlider->isEnabled());
    EXPECT_FALSE(pane.demoSoundVolumeButton->isEnabled());

    pane.enableMusicCheckbox->setChecked(true);
    pane.toggleBardEnabled();
    pane.bardVolumeSlider->setValue(25);
    EXPECT_DOUBLE_EQ(defaults.store().doubleForKey("BardVolume"), 0.25);
}

TEST(GeneralPreferences, LightingScalingAndThePrototypeRenderer) {
    TemporaryDefaults defaults;
    TWPrefsViewController pane(servicesOn(defaults.store()));
    EXPECT_EQ(pane.lightingModeDropdown->currentText(), "Normal");
    // The pane is never shown in this test, so isVisible() would be false for its widgets whatever
    // the pane decided. isHidden() tells whether the label itself was hidden.
    EXPECT_TRUE(pane.lightingDescription->isHidden());

    // Choosing an item from code does not count as a person's choice, so the test calls
    // changeLighting() itself after each selection. This entry switches UsePrototypeRenderer on,
    // and the scaling pop-up is disabled while it is chosen.
    selectItemTitled(pane.lightingModeDropdown, "Experimental OpenGL Renderer");
    pane.changeLighting();
    EXPECT_TRUE(defaults.store().boolForKey("UsePrototypeRenderer"));
    EXPECT_EQ(pane.lightingDescription->text().toStdString(),
              "The OpenGL renderer is an incomplete prototype.  It lacks features and probably contains bugs.  You have "
              "been warned.");
    EXPECT_FALSE(pane.lightingDescription->isHidden());
    EXPECT_FALSE(pane.scalingModeDropdown->isEnabled());
    EXPECT_TRUE(pane.scalingDescription->isHidden());

    // Leaving the OpenGL entry has to undo both effects: the flag goes back to false and the
    // scaling pop-up is enabled again, while the chosen title is stored under LightingMode.
    selectItemTitled(pane.lightingModeDropdown, "Reduced");
    pane.changeLighting();
    EXPECT_FALSE(defaults.store().boolForKey("UsePrototypeRenderer"));
    EXPECT_EQ(defaults.store().stringForKey("LightingMode").value_or(""), "Reduced");
    EXPECT_TRUE(pane.scalingModeDropdown->isEnabled());

    selectItemTitled(pane.lightingModeDropdown, "High Contrast");
    pane.changeLighting();
    EXPECT_EQ(pane.lightingDescription->text().toStdString(), kHighContrastDescription);

    // The title and the stored name differ for one mode: "HiDPI" is kept as "Retina", and it is
    // also the one with a description. Only the first entry needs to name std::tuple, since the
    // type of the list is deduced from it and the others are converted.
    for (auto [title, stored, describedVisible] :
         {std::tuple{"HiDPI", "Retina", true}, {"Jagged", "Jagged", false}, {"Smooth", "Smooth", false}}) {
        selectItemTitled(pane.scalingModeDropdown, title);
        pane.changeScaling();
        EXPECT_EQ(defaults.store().stringForKey("ScalingMode").value_or(""), stored);
        EXPECT_EQ(pane.scalingModeDropdown->currentText().toStdString(), title);
        EXPECT_EQ(!pane.scalingDescription->isHidden(), describedVisible) << title;
    }
}

// Started with the OpenGL renderer, the disabled scaling pop-up still shows the stored mode, and
// "Smooth" when none or an unknown one is stored.
TEST(GeneralPreferences, TheDisabledScalingPopUpShowsTheStoredModeOrSmooth) {
    // The pair's types are written out because nullptr would otherwise be deduced as
    // std::nullptr_t, to which the strings in the later entries cannot be converted. The first
    // value is what the store holds, the second the title expected: "Retina" must appear as
    // "HiDPI", and "Sharp", which is no known mode, as "Smooth".
    for (auto [stored, shown] : {std::pair<const char*, const char*>{nullptr, "Smooth"},
                                 {"Sharp", "Smooth"},
                                 {"Jagged", "Jagged"},
                                 {"Retina", "HiDPI"}}) {
        SCOPED_TRACE(stored ? stored : "(none)");
        TemporaryDefaults defaults;
        // Both settings are written before the pane is made, because the test is about what the
        // pane shows from the start, not about its reaction to a later change.
        defaults.store().set("UsePrototypeRenderer", true);
        if (stored) defaults.store().set("ScalingMode", stored);
        TWPrefsViewController pane(servicesOn(defaults.store()));
        EXPECT_FALSE(pane.scalingModeDropdown->isEnabled());
        EXPECT_EQ(pane.scalingModeDropdown->currentText().toStdString(), shown);
        EXPECT_TRUE(pane.scalingDescription->isHidden());
    }
}

// A description that appears while the window is up gets the lines it needs, in the window as the
// player sees it: the window grows rather than clipping it, and shrinks back when the description
// goes (no empty band stays under the last row).
TEST(GeneralPreferences, DescriptionsAreNeverClippedAndLeaveNoGap) {
    TemporaryDefaults defaults;
    TWPrefsWindowController window(servicesOn(defaults.store()));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* pane = window.findChild<TWPrefsViewController*>();
    ASSERT_NE(pane, nullptr);
    // Pending layout work is finished before the height is taken. This number is what the window
    // must return to at the end, so measuring too early would make that comparison meaningless.
    QApplication::processEvents();
    const int normal = window.height();
    // heightForWidth() gives the height the wrapped text needs at the label's present width, so a
    // smaller actual height means clipped lines. Events are processed first so that a layout
    // request still in the queue is taken into account.
    const auto whole = [](QLabel* label) {
        QApplication::processEvents();
        return label->height() >= label->heightForWidth(label->width());
    };
    // The three descriptions follow one another without going back to "Normal", so the window must
    // also adapt from one text to the next, not just from none to one.
    for (const char* title : {"High Contrast", kGLRendererTitle, "Intense"}) {
        selectItemTitled(pane->lightingModeDropdown, title);
        pane->changeLighting();
        EXPECT_TRUE(spinUntil([&] { return whole(pane->lightingDescription); })) << title;
        // Guards the check above: a text that fitted on one line would pass it without any growth,
        // so each description must need more height than a single line of the font.
        EXPECT_GT(pane->lightingDescription->heightForWidth(pane->lightingDescription->width()),
                  pane->lightingDescription->fontMetrics().height()) << title << ": a description of more than one line";
    }
    selectItemTitled(pane->lightingModeDropdown, "Normal");
    pane->changeLighting();
    // The window shrinks through posted layout events, so its height is polled rather than read
    // once. Exactly the starting height is demanded, since even a small remainder would be a gap
    // under the last row.
    EXPECT_TRUE(spinUntil([&] {
        QApplication::processEvents();
        return window.height() == normal;
    })) << window.height() << " against " << normal;
}

TEST(GeneralPreferences, PopUpsFallBackForUnknownValues) {
    TemporaryDefaults defaults;
    // The pane reads these three while it is made. None matches a title of its pop-up, so each
    // pop-up shows a fallback of its own: "Medium" for the text size, "Normal" for the lighting
    // and "Standard" for the cursor.
    defaults.store().set("SidebarTextSize", "Huge");
    defaults.store().set("LightingMode", "Blinding");
    defaults.store().set("CursorImage", "classic");  // only exactly "Classic" counts
    TWPrefsViewController pane(servicesOn(defaults.store()));
    EXPECT_EQ(pane.sidebarTextDropdown->currentText(), "Medium");
    EXPECT_EQ(pane.lightingModeDropdown->currentText(), "Normal");
    EXPECT_EQ(pane.cursorSelector->currentText(), "Standard");
    selectItemTitled(pane.sidebarTextDropdown, "Large");
    pane.changeSidebarText();
    EXPECT_EQ(defaults.store().stringForKey("SidebarTextSize").value_or(""), "Large");
    selectItemTitled(pane.cursorSelector, "Classic");
    pane.changeCursorImage();
    EXPECT_EQ(defaults.store().stringForKey("CursorImage").value_or(""), "Classic");
}

TEST(GeneralPreferences, BubbleBoxesAndOtherSwitches) {
    TemporaryDefaults defaults;
    defaults.store().set("OpaqueSpecialBubbles", true);
    auto center = std::make_shared<NotificationCenter>();
    auto services = servicesOn(defaults.store());
    services.notificationCenter = center;
    TWPrefsViewController pane(services);
    // The box for special bubbles has a meaning only with translucent bubbles. It is disabled
    // without them but still shows its stored tick, so the setting is not lost and applies again
    // once translucency is switched on.
    EXPECT_FALSE(pane.opaqueSpecialBubblesCheckbox->isEnabled());
    EXPECT_TRUE(pane.opaqueSpecialBubblesCheckbox->isChecked());
    pane.translucentBubblesCheckbox->click();
    EXPECT_TRUE(defaults.store().boolForKey("TransparentBubbles"));
    EXPECT_TRUE(pane.opaqueSpecialBubblesCheckbox->isEnabled());

    // The reload is asked for on the pane's own centre.
    NotificationRecorder<ReloadMacrosRequest> reloads(*center);
    NotificationCenter other;
    NotificationRecorder<ReloadMacrosRequest> elsewhere(other);
    pane.bytecodeEngineCheckbox->click();
    EXPECT_TRUE(elsewhere.entries().empty());
    EXPECT_TRUE(defaults.store().boolForKey("UseByteCodeMacroEngine"));
    // One click must ask for exactly one reload. The recorder on the unrelated centre, which stays
    // empty, shows that the request goes to the centre from the services and not to others as
    // well.
    EXPECT_EQ(reloads.entries().size(), 1u);
    pane.hideNameTagsCheckbox->click();
    EXPECT_TRUE(defaults.store().boolForKey("AutomaticallyHideNameTags"));
    pane.animateCursorCheckbox->setChecked(false);
    pane.toggleCursorAnimation();
    EXPECT_FALSE(defaults.store().boolForKey("AnimateCursor"));
}

TEST(GeneralPreferences, FoldersThroughTheChooser) {
    TemporaryDefaults defaults;
    TempFolder macros, logs;
    FakeChooser chooser;
    auto services = servicesOn(defaults.store());
    services.chooseFolder = chooser.function();
    TWPrefsViewController pane(services);
    EXPECT_TRUE(pane.macroPath->text().isEmpty());
    // With no macro folder stored there is nothing to reload, so the button stays disabled until a
    // folder has been chosen.
    EXPECT_FALSE(pane.reloadButton->isEnabled());

    chooser.answer = {true, macros.path()};
    pane.chooseMacros();
    EXPECT_EQ(pane.macroPath->text().toStdString(), macros.path().string());
    EXPECT_TRUE(pane.reloadButton->isEnabled());

    // Cancelling stores nothing.
    chooser.answer = {false, logs.path()};
    // The prepared answer names a folder but is not confirmed, so this shows that the pane goes by
    // the confirmation and not by whether a path came along.
    pane.saveLogsCheckbox->click();
    EXPECT_FALSE(AppDefaults(defaults.store()).textLogFolder().has_value());

    chooser.answer = {true, logs.path()};
    // No folder was stored, so refresh() must leave the box unticked. The next click depends on
    // that: it has to tick the box and ask again, whereas from a ticked box it would switch
    // logging off.
    pane.refresh();
    pane.saveLogsCheckbox->click();
    EXPECT_EQ(pane.logPath->text().toStdString(), logs.path().string());
    EXPECT_TRUE(pane.chooseLogButton->isEnabled());
    EXPECT_TRUE(pane.saveLogsForMoviesCheckbox->isEnabled());

    // The chooser starts at the stored folder.
    pane.chooseTextLogs();
    EXPECT_EQ(chooser.lastStart, logs.path());

    pane.saveLogsCheckbox->click();  // off: the folder is forgotten
    EXPECT_FALSE(defaults.store().objectForKey("TextLogFolder").has_value());
    EXPECT_TRUE(pane.logPath->text().isEmpty());
    EXPECT_FALSE(pane.chooseLogButton->isEnabled());
    EXPECT_FALSE(pane.saveLogsForMoviesCheckbox->isEnabled());
}

TEST(GeneralPreferences, AWriteFromElsewhereRefreshesThePane) {
    TemporaryDefaults defaults;
    TWPrefsViewController pane(servicesOn(defaults.store()));
    // The thread is joined before the wait begins, so the write itself is complete. What remains
    // is for the news to reach the pane on the main thread, and that needs the event loop which
    // spinUntil() runs.
    std::thread([&] { defaults.store().set("ClickMode", "Toggle"); }).join();
    EXPECT_TRUE(spinUntil([&] { return pane.clickToggleRadio->isChecked(); }));
}

TEST(GeneralPreferences, DemosGoToTheHelpers) {
    TemporaryDefaults defaults;
    int soundDemos = 0, musicDemos = 0;
    auto services = servicesOn(defaults.store());
    // Made before playSoundDemo and playMusicDemo are assigned, so this pane has to get through
    // both demo calls without them.
    TWPrefsViewController without(services);
    without.demoSoundVolume();  // no helper clients: nothing happens
    without.demoBardVolume();
    services.playSoundDemo = [&] { ++soundDemos; };
    services.playMusicDemo = [&] { ++musicDemos; };
    TWPrefsViewController pane(services);
    pane.demoSoundVolume();
    pane.demoBardVolume();
    EXPECT_EQ(soundDemos, 1);
    EXPECT_EQ(musicDemos, 1);
}

TEST(PreferencesWindow, PanesAreMadeFreshOnEachSwitchAndDebugNeedsTheSetting) {
    TemporaryDefaults defaults;
    {
        // The inner block ends this window before DebugEnabled is written, so it shows only what a
        // window made without the setting looks like: three toolbar items and a null debug item.
        TWPrefsWindowController window(servicesOn(defaults.store()));
        EXPECT_EQ(window.state(), TWPrefsWindowController::Pane::general);
        EXPECT_EQ(window.debugToolbarItem, nullptr);
        EXPECT_EQ(window.toolbar->actions().size(), 3);
    }
    defaults.store().set("DebugEnabled", true);
    TWPrefsWindowController window(servicesOn(defaults.store()));
    ASSERT_NE(window.debugToolbarItem, nullptr);
    // Counting starts from here because panes made while the window was set up are already in the
    // number. Only the differences below matter.
    const int before = window.panesMade();
    window.selectDebug();
    window.selectDebug();
    // Selecting the pane that is already shown makes nothing new, so two calls add one pane.
    EXPECT_EQ(window.panesMade(), before + 1);
    EXPECT_NE(dynamic_cast<TWDebugPrefsViewController*>(window.paneWidget()), nullptr);
    EXPECT_TRUE(window.debugToolbarItem->isChecked());
    window.selectGeneral();
    window.selectDebug();
    // Going to the general pane and back makes two more, one for each switch, even though a debug
    // pane had been made before: 1 + 2 = 3.
    EXPECT_EQ(window.panesMade(), before + 3);
}

TEST(AdvancedPreferences, PortTextIsCheckedBeforeItIsStored) {
    // An empty `stored` means the key must be gone, and 1234 that the earlier port must survive.
    // "0" and "-0" are both zero and remove the port without complaint, while empty text keeps it,
    // also without complaint. "70000" lies above the highest port, 65535, and the twenty nines do
    // not even fit 64 bits, so both must be refused rather than cut down to a number that fits.
    struct Case {
        const char* text;
        std::optional<std::int64_t> stored;  // after starting from 1234
        bool complains;
    } cases[] = {
        {"8080", 8080, false},
        {"+443", 443, false},
        {"0", std::nullopt, false},
        {"-0", std::nullopt, false},
        {"", 1234, false},
        {"70000", 1234, true},
        {"-5", 1234, true},
        {"80a", 1234, true},
        {" 80", 1234, true},
        {"+", 1234, true},
        {"99999999999999999999", 1234, true},
    };
    for (const Case& c : cases) {
        TemporaryDefaults defaults;
        defaults.store().set("SpecificClientPort", std::int64_t(1234));
        TWAdvancedPrefsViewController pane(defaults.store());
        // setText() does not tell the pane that a person has finished editing, so savePort() is
        // called by hand.
        pane.portField->setText(QString::fromUtf8(c.text));
        pane.savePort();
        const auto stored = defaults.store().objectForKey("SpecificClientPort");
        if (c.stored) {
            ASSERT_TRUE(stored.has_value()) << c.text;
            EXPECT_EQ(stored->get<std::int64_t>(), *c.stored) << c.text;
            // After a refusal the field returns to the port that is still stored: "70000" gives
            // way to 1234. The comparison is by number, so it does not check whether "+443" keeps
            // its plus sign.
            EXPECT_EQ(pane.portField->text().toLongLong(), *c.stored) << c.text;
        } else {
            EXPECT_FALSE(stored.has_value()) << c.text;
            EXPECT_TRUE(pane.portField->text().isEmpty()) << c.text;
        }
        EXPECT_EQ(!pane.problemLabel->isHidden(), c.complains) << c.text;
    }
}

TEST(AdvancedPreferences, ServerTextMustBeAHostWithAnOptionalPort) {
    TemporaryDefaults defaults;
    TWAdvancedPrefsViewController pane(defaults.store());
    pane.alternateServerCheckbox->click();
    EXPECT_TRUE(defaults.store().boolForKey("UseAlternateServer"));
    EXPECT_TRUE(pane.serverUrlField->isEnabled());

    pane.serverUrlField->setText("play.example.org:6000");
    pane.serverUrlChanged();
    EXPECT_EQ(defaults.store().stringForKey("AlternateServer").value_or(""), "play.example.org:6000");
    EXPECT_TRUE(pane.problemLabel->isHidden());

    // Each text breaks the form host[:port] in another way: a user name and password, a port above
    // 65535, a space, a path. The good server stored just before must survive each of them, both
    // in the store and in the field, while the problem is shown.
    for (const char* bad : {"user:secret@host", "host:99999", "two words", "host/path"}) {
        pane.serverUrlField->setText(bad);
        pane.serverUrlChanged();
        EXPECT_EQ(defaults.store().stringForKey("AlternateServer").value_or(""), "play.example.org:6000") << bad;
        EXPECT_FALSE(pane.problemLabel->isHidden()) << bad;
        EXPECT_EQ(pane.serverUrlField->text(), "play.example.org:6000") << bad;
    }

    // Emptying the field and leaving the pane forgets the server.
    pane.serverUrlField->setText("");
    // The pane has to be shown first, because a widget that was never visible gets no hide event,
    // and hiding is how the test leaves the pane. The complaint left by the last bad text must
    // vanish along with the stored server.
    pane.show();
    pane.hide();
    EXPECT_FALSE(defaults.store().objectForKey("AlternateServer").has_value());
    EXPECT_TRUE(pane.problemLabel->isHidden());
}

TEST(AdvancedPreferences, SwitchesWriteTheirKeys) {
    TemporaryDefaults defaults;
    TWAdvancedPrefsViewController pane(defaults.store());
    EXPECT_FALSE(pane.portField->isEnabled());
    pane.specificPortCheckbox->click();
    EXPECT_TRUE(pane.portField->isEnabled());
    // click() flips a switch, so the checks below rely on all of these being off in a fresh store.
    // One that started on would end up false.
    pane.multipleSessionsCheckbox->click();
    pane.onlyMoveWhenFrontmostCheckbox->click();
    pane.stopMovingWithModifiersCheckbox->click();
    pane.delayQuittingWhilePlayingCheckbox->click();
    for (const char* key : {"UseSpecificClientPort", "EnableMultipleGameSessions", "OnlyMoveWhileKey",
                            "StopMovingWithModifiers", "DelayQuittingWhilePlaying"}) {
        EXPECT_TRUE(defaults.store().boolForKey(key)) << key;
    }
}

TEST(DebugPreferences, PercentagesAreLimitedAndThePrototypeSwitchInverts) {
    TemporaryDefaults defaults;
    defaults.store().set("IncomingPacketLossPercentage", std::int64_t(150));
    defaults.store().set("OutgoingPacketLossPercentage", std::int64_t(-3));
    TWDebugPrefsViewController pane(defaults.store());
    // Values out of range are limited when the pane shows them: 150 becomes 99 and -3 becomes 0,
    // and for the incoming loss the label and the slider must agree.
    EXPECT_EQ(pane.incomingLabel->text(), "99%");
    EXPECT_EQ(pane.incomingSlider->value(), 99);
    EXPECT_EQ(pane.outgoingLabel->text(), "0%");
    // Moving the slider is enough to store the number and renew the label; no handler is called by
    // hand.
    pane.incomingSlider->setValue(37);
    EXPECT_EQ(defaults.store().integerForKey("IncomingPacketLossPercentage"), 37);
    EXPECT_EQ(pane.incomingLabel->text(), "37%");

    pane.prototypeRenderer->setChecked(true);  // whatever the box shows, a click inverts the setting
    pane.prototypeRendererChanged();
    EXPECT_TRUE(defaults.store().boolForKey("UsePrototypeRenderer"));
    // Called again without touching the box: the setting goes from true back to false, and the box
    // is then set from the setting, not the other way round.
    pane.prototypeRendererChanged();
    EXPECT_FALSE(defaults.store().boolForKey("UsePrototypeRenderer"));
    EXPECT_FALSE(pane.prototypeRenderer->isChecked());
}

TEST(PasswordManager, RowsOfCharactersAndAccounts) {
    using K = PasswordManagerRow::Kind;
    // The table is one header, the characters, a second header and then the accounts. With 2
    // characters and 1 account, rows 1 and 2 are characters, row 3 (characters + 1) is the second
    // header, row 4 the account, and row 5 lies past the end. The number beside the kind is the
    // position within its own list, and 0 for headers and for rows that do not exist.
    struct Case {
        int row, characters, accounts;
        PasswordManagerRow expected;
    } cases[] = {
        {0, 0, 0, {K::charactersHeader, 0}},
        {1, 0, 0, {K::accountsHeader, 0}},
        {2, 0, 0, {K::none, 0}},
        {-1, 2, 1, {K::none, 0}},
        {1, 2, 1, {K::character, 0}},
        {2, 2, 1, {K::character, 1}},
        {3, 2, 1, {K::accountsHeader, 0}},
        {4, 2, 1, {K::account, 0}},
        {5, 2, 1, {K::none, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TWPasswordManagerViewController::rowAt(c.row, c.characters, c.accounts), c.expected) << c.row;
    }
}

TEST(PasswordManager, ShowsPasswordsOnlyOnRequestAndForgets) {
    TemporaryDefaults defaults;
    auto secrets = std::make_shared<InMemorySecretStore>();
    secrets->put(logintest::kCharacterService, "Ada", "ada-pw");
    secrets->put(logintest::kCharacterService, "Bram", "bram-pw");
    secrets->put(logintest::kAccountService, "acct", "acct-pw");
    // "Cora" has no saved password and so no row in the manager. She is in the list to show that
    // changes made for Bram leave other names alone.
    defaults.store().set("QuickPlayCharacters", std::vector<std::string>{"Bram", "Cora"});
    auto services = servicesOn(defaults.store());
    services.secretStore = secrets;
    TWPasswordManagerViewController pane(services);
    pane.reload();
    // Reading the secret store finishes later, so the lists and rows may be looked at only once
    // the pane is no longer busy. The same holds after showPassword() and forget().
    ASSERT_TRUE(spinUntil([&] { return !pane.busy(); }));
    // Two headers, two characters and one account.
    ASSERT_EQ(pane.charactersTableView->rowCount(), 5);
    EXPECT_EQ(pane.characterList, (std::vector<std::string>{"Ada", "Bram"}));

    pane.charactersTableView->selectRow(4);  // the account
    // A name row brings up the details on page 1; a header row, selected further down, goes back
    // to page 0. Quick play applies to characters only, so for an account its box is disabled and
    // shown half ticked.
    EXPECT_EQ(pane.tabView->currentIndex(), 1);
    EXPECT_EQ(pane.nameLabelField->text(), "Account name:");
    EXPECT_FALSE(pane.quickPlayCheckbox->isEnabled());
    EXPECT_EQ(pane.quickPlayCheckbox->checkState(), Qt::PartiallyChecked);
    EXPECT_TRUE(pane.passwordField->text().isEmpty());  // not until asked
    pane.showPassword();
    ASSERT_TRUE(spinUntil([&] { return !pane.busy(); }));
    EXPECT_EQ(pane.passwordField->text(), "acct-pw");

    pane.charactersTableView->selectRow(2);  // Bram: hidden again
    EXPECT_TRUE(pane.passwordField->text().isEmpty());
    EXPECT_TRUE(pane.quickPlayCheckbox->isChecked());
    // The first toggle takes Bram out of the list and the second appends him at the end, so
    // {"Bram", "Cora"} becomes {"Cora"} and then {"Cora", "Bram"}. The changed order shows that
    // both steps really wrote to the store.
    pane.toggleQuickPlay();
    pane.toggleQuickPlay();
    EXPECT_EQ(*defaults.store().stringArrayForKey("QuickPlayCharacters"), (std::vector<std::string>{"Cora", "Bram"}));

    pane.charactersTableView->selectRow(0);
    EXPECT_EQ(pane.tabView->currentIndex(), 0);

    // The recorder is created only now, just before the forget it watches, and on the centre the
    // pane was given, so the single entry expected below comes from that forget.
    NotificationRecorder<ForgotAccountKeychainItem> forgotten(*services.notificationCenter);
    pane.charactersTableView->selectRow(2);
    pane.forget();
    ASSERT_TRUE(spinUntil([&] { return !pane.busy(); }));
    // Forgetting has to reach every place that holds the name: the pane's list, its table, the
    // quick play setting and the secret store.
    EXPECT_EQ(pane.characterList, (std::vector<std::string>{"Ada"}));
    EXPECT_EQ(pane.charactersTableView->rowCount(), 4);
    EXPECT_EQ(*defaults.store().stringArrayForKey("QuickPlayCharacters"), (std::vector<std::string>{"Cora"}));
    EXPECT_EQ(secrets->count(logintest::kCharacterService, "Bram"), 0u);
    EXPECT_EQ(forgotten.entries().size(), 1u);

    // A failed forget leaves everything as it was.
    secrets->forcedStatus[{"remove", logintest::kAccountService}] = -25293;
    // With Bram gone the rows are header, Ada, header, account, so the account has moved up from
    // row 4 to row 3. Only its removal is forced to fail.
    pane.charactersTableView->selectRow(3);
    pane.forget();
    ASSERT_TRUE(spinUntil([&] { return !pane.busy(); }));
    EXPECT_EQ(pane.accountList, (std::vector<std::string>{"acct"}));
}

// The room a line edit has for its text: inside its frame and text margins, less the two pixels it
// keeps on either side.
int roomForText(const QLineEdit& field) {
    // The option is filled in by hand because QLineEdit's own initStyleOption() is protected.
    // initFrom() copies the general widget state but knows nothing of the frame, so the line width
    // has to be set separately before the style is asked for the inner rectangle.
    QStyleOptionFrame option;
    option.initFrom(&field);
    option.rect = field.rect();
    option.lineWidth = field.hasFrame() ? field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field) : 0;
    const QRect contents = field.style()->subElementRect(QStyle::SE_LineEditContents, &option, &field);
    // For example, a contents rectangle 200 pixels wide without text margins leaves 200 - 4 = 196
    // for the text.
    return contents.width() - field.textMargins().left() - field.textMargins().right() - 2 * 2;
}

// A shown password is shown whole, a short one and a long one, and the button that showed it
// hides it again; both are clicked as a player clicks them, in the preferences window.
TEST(PasswordManager, AShownPasswordShowsWholeAndItsButtonHidesItAgain) {
    TemporaryDefaults defaults;
    auto secrets = std::make_shared<InMemorySecretStore>();
    const std::string longPassword = "pw-Name29-" + std::string(40, 'W');
    // Thirty names make a table long enough to need scrolling, which puts the clicks below to the
    // test. The last name gets a password of 50 characters, 10 of prefix and 40 wide letters, to
    // overfill a field of ordinary width.
    for (int i = 0; i < 30; ++i) {
        const std::string name = "Name" + std::to_string(i);
        secrets->put(logintest::kCharacterService, name, i == 29 ? longPassword : "pw-" + name);
    }
    auto services = servicesOn(defaults.store());
    services.secretStore = secrets;
    TWPrefsWindowController window(services);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QWidget* passwordsButton = window.toolbar->widgetForAction(window.passwordsToolbarItem);
    ASSERT_NE(passwordsButton, nullptr);
    QTest::mouseClick(passwordsButton, Qt::LeftButton);
    ASSERT_EQ(window.state(), TWPrefsWindowController::Pane::passwordManager);
    auto* pane = static_cast<TWPasswordManagerViewController*>(window.paneWidget());
    QTableWidget* table = pane->charactersTableView;
    // The row count is checked together with busy(), since a pane that has not started loading may
    // not be busy either. 32 rows are 30 characters and two headers.
    ASSERT_TRUE(spinUntil([&] { return !pane->busy() && table->rowCount() == 32; }));
    QLineEdit* field = pane->passwordField;
    QPushButton* button = pane->showPasswordButton;

    const struct {
        int row;
        std::string password;
    } shown[] = {{21, "pw-Name20"}, {30, longPassword}};
    // A row is one more than the position of its name because of the header, so row 21 is Name20
    // and row 30 is Name29. This expects Name2 to come before Name10; in plain alphabetical order
    // Name20 would stand elsewhere.
    for (const auto& [row, password] : shown) {
        SCOPED_TRACE(password);
        QTableWidgetItem* item = table->item(row, 0);
        ASSERT_TRUE(item->text().startsWith("Name"));
        // visualItemRect() answers in viewport coordinates, so the row must be scrolled into view
        // before its centre can be clicked. The click goes to the viewport because that is the
        // widget which receives the mouse in an item view.
        table->scrollToItem(item);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(item).center());
        // Makes sure that the click landed on the intended row before any password is asked for.
        // In the second round it also shows that choosing another name starts with the password
        // hidden again.
        ASSERT_EQ(pane->nameField->text(), item->text());
        EXPECT_EQ(button->text(), "Show Password");
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&, expected = password] { return field->text().toStdString() == expected; }));
        EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
        EXPECT_EQ(button->text(), "Hide Password");
        // Laid out again for the password: it fits, with the pixel of the cursor after it, in a
        // field that lies whole in its row, beside the button, in the window.
        const int advance = field->fontMetrics().horizontalAdvance(field->text());
        // Checked repeatedly, as the layout follows the new text only once events have run.
        // Mapping the row's corner into the window catches a row that made room for the password
        // by growing past the window's edge.
        const auto laidOut = [&] {
            QWidget* row = field->parentWidget();
            return advance + 1 <= roomForText(*field) && row->rect().contains(field->geometry()) &&
                   field->geometry().right() < button->geometry().left() &&
                   window.rect().contains(row->mapTo(&window, row->rect().topRight()));
        };
        EXPECT_TRUE(spinUntil(laidOut)) << advance << " pixels of text in " << roomForText(*field) << " of room";

        QTest::mouseClick(button, Qt::LeftButton);
        // Hiding removes the text from the field and does not just mask it, so the password is no
        // longer held there. It takes effect at once, without waiting for the secret store.
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        EXPECT_EQ(button->text(), "Show Password");
    }
}

namespace {

// A password manager pane whose saved names have pictures: "Ann" as the game last drew her
// (mobile picture 200, frames of `annFrame`), every other name the placeholder character's
// (picture 3013, frames of 6 x 10).
struct PicturedPane {
    PicturedPane(QSize annFrame, const std::vector<std::string>& characters, const std::vector<std::string>& accounts) {
        // A mobile picture is a grid of 16 x 3 frames.
        auto mobile = [](std::uint32_t id, QSize frame) {
            // The sheet is sized from one frame: 40 x 30 gives 640 x 90 and the placeholder's 6 x
            // 10 gives 96 x 30. The sides are stored in 16 bits, so a frame may be at most 4095
            // pixels wide (16 x 4095 = 65520).
            return datafixtures::gradientImage(id, std::uint16_t(16 * frame.width()), std::uint16_t(3 * frame.height()));
        };
        auto assets = datafixtures::makeTestAssets(TWVersion::specific(366, 0),
                                                   {mobile(200, annFrame), mobile(3013, QSize(6, 10))});
        // The database may be used only on its own queue. sync() also waits for the work to be
        // done, so Ann's picture is on record before the pane can ask for it. Bob and the accounts
        // are never entered, which is what leads to the placeholder.
        database->queue()->sync([&] { database->updateImageInfoIfNeeded("Ann", 200, std::vector<std::uint8_t>{}); });
        auto secrets = std::make_shared<InMemorySecretStore>();
        for (const auto& name : characters) secrets->put(logintest::kCharacterService, name, "pw");
        for (const auto& name : accounts) secrets->put(logintest::kAccountService, name, "pw");
        auto services = servicesOn(defaults.store());
        services.secretStore = secrets;
        services.assets = [assets] { return assets; };
        // The init-capture copies the shared pointer, so the function holds the database itself
        // and does not reach it through this object.
        services.characterDb = [database = database] { return database; };
        pane = std::make_unique<TWPasswordManagerViewController>(services);
    }

    // The order of the members matters. The folder must exist before the database is opened in it,
    // and since members are destroyed in reverse order, the pane goes first, while the settings
    // and the folder it depends on are still there.
    TempFolder folder;
    std::shared_ptr<CharacterDb> database = std::make_shared<CharacterDb>(folder.path() / "CharacterDb.sqlite");
    TemporaryDefaults defaults;
    std::unique_ptr<TWPasswordManagerViewController> pane;
};

}  // namespace

// The pictures come from the character database, which answers only on its own queue: reading it
// from a worker without going there ended the program as soon as the pane showed a saved name.
TEST(PasswordManager, RowsShowTheRememberedPictureOrThePlaceholders) {
    // The two frame sizes differ so that the size of an icon alone tells which picture a row got.
    // The rows are header, Ann, Bob, header, account.
    PicturedPane pictured(QSize(40, 30), {"Ann", "Bob"}, {"acct"});
    TWPasswordManagerViewController& pane = *pictured.pane;
    pane.reload();
    // A missing item or an icon without pictures gives a default QSize, which is not valid. The
    // waits below use that to tell "not there yet" from a picture.
    auto iconSize = [&](int row) {
        auto* item = pane.charactersTableView->item(row, 0);
        const auto sizes = item ? item->icon().availableSizes() : QList<QSize>{};
        return sizes.isEmpty() ? QSize() : sizes.first();
    };
    // Each picture is waited for, as the pane no longer being busy does not by itself mean that
    // the icons have been set.
    ASSERT_TRUE(spinUntil([&] { return !pane.busy() && iconSize(4).isValid() && iconSize(1).isValid(); }));
    EXPECT_EQ(iconSize(1), QSize(40, 30));  // Ann, as the game last drew her
    ASSERT_TRUE(spinUntil([&] { return iconSize(2).isValid(); }));
    EXPECT_EQ(iconSize(2), QSize(6, 10));  // Bob, never seen: the placeholder
    EXPECT_EQ(iconSize(4), QSize(6, 10));  // the account
    EXPECT_FALSE(iconSize(0).isValid());
}

// A character's picture is shown whole: its row is as tall as the picture needs, and so are the
// other name rows; the header rows keep their own height.
TEST(PasswordManager, RowsAreAsTallAsTheirPictures) {
    PicturedPane pictured(QSize(32, 32), {"Ann"}, {"acct"});
    TWPasswordManagerViewController& pane = *pictured.pane;
    pane.resize(600, 400);
    pane.show();
    QTableWidget* table = pane.charactersTableView;
    auto hasPicture = [&](int row) {
        auto* item = table->item(row, 0);
        return item && !item->icon().isNull();
    };
    ASSERT_TRUE(spinUntil([&] { return !pane.busy() && table->rowCount() == 4 && hasPicture(1) && hasPicture(3); }));
    const int ann = table->rowHeight(1);
    EXPECT_GE(ann, 32);
    // QTableView makes sizeHintForRow() protected, but it is public in QAbstractItemView, hence
    // the cast. The call is virtual, so the table's own answer is still the one compared.
    EXPECT_GE(ann, static_cast<const QAbstractItemView*>(table)->sizeHintForRow(1)) << "Ann's picture is cut";
    EXPECT_GE(table->visualItemRect(table->item(1, 0)).height(), 32);
    // An icon is scaled down to fit the table's icon size but not up, so getting 32 x 32 back
    // means that this size is at least as large as the picture.
    EXPECT_EQ(table->item(1, 0)->icon().actualSize(table->iconSize()), QSize(32, 32));  // at its own size
    EXPECT_EQ(table->rowHeight(3), ann);  // the account, with the small placeholder
    EXPECT_EQ(table->rowHeight(0), 20);
    EXPECT_EQ(table->rowHeight(2), 20);
}

namespace {

// Builds an image file wholly in memory. It holds just the pictures passed in, each under its own
// id, so a test can leave gaps between ids on purpose.
std::shared_ptr<TWImageFile> imageFileWith(std::initializer_list<datafixtures::SyntheticImage> images) {
    datafixtures::ImageFileBuilder builder;
    builder.setVersion(1);
    for (const auto& image : images) builder.addImage(image);
    return std::make_shared<TWImageFile>(std::make_shared<TWFileCore>(builder.build()));
}

}  // namespace

TEST(ImageDebug, TypedIds) {
    // An id must fit 32 unsigned bits: 4294967295 is accepted, and one more must be refused
    // instead of wrapping round to 0. A sign may stand in front, but a minus is allowed only
    // before zero, and a sign alone, a space or a trailing letter makes the whole text invalid.
    struct Case {
        const char* text;
        std::optional<std::uint32_t> id;
    } cases[] = {{"12", 12u},
                 {"+12", 12u},
                 {"-0", 0u},
                 {"-00", 0u},
                 {"0", 0u},
                 {"4294967295", 4294967295u},
                 {"4294967296", std::nullopt},
                 {"12a", std::nullopt},
                 {"-1", std::nullopt},
                 {"", std::nullopt},
                 {"+", std::nullopt},
                 {" 1", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(ImageDebugViewController::parseImageId(c.text), c.id) << c.text;
}

TEST(ImageDebug, StepsToDrawableIdsAndExportsAPng) {
    auto file = imageFileWith({datafixtures::gradientImage(5, 6, 4), datafixtures::gradientImage(9, 3, 7)});
    TempFolder folder;
    // The save function below captures this by reference and reads it when called, so changing it
    // later sends the next export elsewhere.
    std::optional<std::filesystem::path> saveTo = folder.path() / "picture.png";
    int panels = 0;
    TemporaryDefaults defaults;
    PreferencesServices services = servicesOn(defaults.store());
    services.chooseSaveLocation = [&](QWidget*, const std::string& suffix,
                                      std::function<void(std::optional<std::filesystem::path>)> done) {
        ++panels;
        EXPECT_EQ(suffix, "png");
        done(saveTo);
    };
    ImageDebugViewController view(services);
    view.setRepresentedObject(file);

    // Only ids 5 and 9 can be drawn. From 1 the search passes over 2, 3 and 4 and stops at 5, then
    // passes 6 to 8 and stops at 9. With nothing further in that direction the field keeps its
    // text.
    view.imageId->setText("1");
    view.next();
    EXPECT_EQ(view.imageId->text(), "5");
    view.next();
    EXPECT_EQ(view.imageId->text(), "9");
    view.next();  // nothing further up to 9999
    EXPECT_EQ(view.imageId->text(), "9");
    view.previous();
    EXPECT_EQ(view.imageId->text(), "5");
    view.previous();
    EXPECT_EQ(view.imageId->text(), "5");
    // Below 0 there is nothing to look at, below 1 only the undrawable 0, and "12a" is no number.
    // In each case the typed text must stay exactly as it is.
    for (const char* unchanged : {"0", "1", "12a"}) {
        view.imageId->setText(unchanged);
        view.previous();
        EXPECT_EQ(view.imageId->text(), unchanged);
    }
    for (const char* unchanged : {"9999", "12a", "-1"}) {
        view.imageId->setText(unchanged);
        view.next();
        EXPECT_EQ(view.imageId->text(), unchanged);
    }

    view.imageId->setText("9");
    view.exportImage();
    ASSERT_EQ(panels, 1);
    QImage written(QString::fromStdString(saveTo->string()));
    ASSERT_FALSE(written.isNull());
    const QImage drawn = ImageDebugViewController::drawImage(*file, 9);
    EXPECT_EQ(written.size(), QSize(3, 7));
    // QImage treats pictures of different formats as unequal even when they look the same, so the
    // PNG that was read back is first converted to the format drawImage() produces.
    EXPECT_EQ(written.convertToFormat(QImage::Format_ARGB32_Premultiplied), drawn);

    view.imageId->setText("6");  // nothing drawable: no panel
    view.exportImage();
    EXPECT_EQ(panels, 1);

    // A destination that cannot be written leaves no file behind.
    saveTo = folder.path() / "missing" / "picture.png";
    view.imageId->setText("5");
    view.exportImage();
    EXPECT_FALSE(std::filesystem::exists(*saveTo));
    // The one entry is picture.png from the export that worked. The count would also betray a
    // newly created "missing" folder or a temporary file left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(ImageDebug, APictureWiderThanTheWindowScrolls) {
    auto file = imageFileWith({datafixtures::gradientImage(5, 900, 40)});
    TemporaryDefaults defaults;
    ImageDebugWindowController window{servicesOn(defaults.store())};
    window.showWindow(file);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.controller->imageId->setText("5");
    window.controller->showImage();
    // The scroll bar's range is worked out during layout, so events must run after the picture is
    // set and before the range is read.
    QApplication::processEvents();
    auto* scroll = window.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_LT(scroll->viewport()->width(), 900);
    // The range is what does not fit: a viewport 400 pixels wide would give 900 - 400 = 500. An
    // exact match means that the picture is shown at its full width and not scaled to the window.
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 900 - scroll->viewport()->width());
}

TEST(TransferWizard, CheckMarksFollowTheFolders) {
    TemporaryDefaults defaults;
    TempFolder macros;
    FakeChooser chooser;
    auto services = servicesOn(defaults.store());
    services.chooseFolder = chooser.function();
    TransferWizardWindowController wizard(services);
    EXPECT_TRUE(wizard.macrosCheck->isHidden());
    EXPECT_TRUE(wizard.logsCheck->isHidden());
    chooser.answer = {true, macros.path()};
    wizard.chooseMacros();
    EXPECT_FALSE(wizard.macrosCheck->isHidden());
    EXPECT_TRUE(wizard.logsCheck->isHidden());
    // A cancelled choice must leave the mark for the logs hidden, so a mark stands for a folder
    // that was chosen and not merely for a button that was pressed.
    chooser.answer = {false, std::nullopt};
    wizard.chooseTextLogs();
    EXPECT_TRUE(wizard.logsCheck->isHidden());
}

namespace {

// The re-import chooser the application installs: a real modal dialog with the request's title,
// message and start folder. Asked from a worker while the main thread waits for that worker, it
// returns at once (the dialog comes up later on the main thread), and the answer arrives there.
TEST(ModalFolderChooser, NeverWaitsAndAnswersOnTheMainThread) {
    TempFolder folder;
    std::filesystem::create_directories(folder.path() / "Moved Macros");
    const FolderChooserRequest request{"Location Macros", "Your Macros folder couldn't be opened.", folder.path()};
    for (const bool accept : {true, false}) {
        // The callback refers to these locals of the loop body, so a round may end only after the
        // answer has come, which the wait for `result` near its end sees to. `returned` is atomic
        // because the worker writes it while the main thread reads it; the other two are expected
        // to be written on the main thread.
        std::optional<FolderChooserResult> result;
        bool answeredOnMain = false;
        std::atomic<bool> returned{false};
        std::thread worker([&] {
            PreferencesServices::modalFolderChooser(request, [&](FolderChooserResult answer) {
                answeredOnMain = isMainThread();
                result = answer;
            });
            returned = true;
        });
        // The main thread waits for the worker without running its queue, as a caller might.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The limit matters if the chooser does wait for the main thread: the loop then ends after
        // 5 s and the check below reports it, where a plain join() would hang for good.
        while (!returned && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(returned.load()) << "the chooser waited for the main thread";
        QFileDialog* dialog = nullptr;
        // qobject_cast gives null both when no modal widget is up and when it is of another kind,
        // so the wait goes on until the file dialog itself is there.
        ASSERT_TRUE(spinUntil([&] { return (dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())); },
                              std::chrono::seconds(60)));
        // Joined only after events have run, so that even a worker which had waited for the main
        // thread can finish by now.
        worker.join();
        EXPECT_EQ(dialog->windowTitle(), "Location Macros");
        auto* message = dialog->findChild<QLabel*>("folderChooserMessage");
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text(), QString::fromStdString(request.message));
        EXPECT_EQ(dialog->directory().absolutePath(), QString::fromStdString(folder.path().string()));
        EXPECT_FALSE(result);
        if (accept) {
            // Go into the folder and choose it, as a person does; selecting a child entry instead
            // depends on the dialog's file model having loaded, which it does in the background.
            dialog->setDirectory(QString::fromStdString((folder.path() / "Moved Macros").string()));
            // QFileDialog makes accept() protected while it is public in QDialog, hence the cast.
            // The call is virtual, so the file dialog's own checks and its choice of folder still
            // take place.
            static_cast<QDialog*>(dialog)->accept();
        } else {
            dialog->reject();
        }
        ASSERT_TRUE(spinUntil([&] { return result.has_value(); }));
        EXPECT_TRUE(answeredOnMain);
        EXPECT_EQ(result->confirmed, accept);
        if (accept) EXPECT_EQ(result->folder, folder.path() / "Moved Macros");
        // processEvents() does not carry out deletions asked for with deleteLater(), so they are
        // sent by hand. This keeps a dialog that was closed in the first round from lingering into
        // the second.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace
