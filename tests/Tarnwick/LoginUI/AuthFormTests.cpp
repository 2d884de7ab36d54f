#include "LoginUITestSupport.h"

#include "Tarnwick/LoginUI/AuthForm.h"
#include "Tarnwick/LoginUI/Prompts.h"
#include "Tarnwick/LoginUI/SavedAccountField.h"
#include "Tarnwick/Window/PixelImageQt.h"
#include "tests/support/DataFileFixtures/TestAssets.h"

#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

namespace {

struct Submission {
    std::string name, password;
};

class FakeDelegate final : public AuthFormDelegate {
public:
    std::vector<std::string> names{"Ann", "Joanna", "Bob"};
    std::map<std::string, std::string> passwords{{"Ann", "ann-pass"}};
    std::vector<Submission> submissions;
    std::vector<std::string> suggestionQueries;

    void submit(AuthFormViewController&, const std::string& name, const std::string& password) override {
        submissions.push_back({name, password});
    }
    // Both answer on a later turn of the main queue, as the keychain does.
    void savedNames(AuthFormViewController&, std::function<void(std::vector<std::string>)> done) override {
        DispatchQueue::main()->async([done, names = names] { done(names); });
    }
    void savedPassword(AuthFormViewController&, const std::string& name,
                       std::function<void(std::string)> done) override {
        auto found = passwords.find(name);
        std::string password = found == passwords.end() ? std::string() : found->second;
        DispatchQueue::main()->async([done, password] { done(password); });
    }
    std::string submitButtonTitle(AuthFormViewController&) override { return "Manage Account"; }
    std::string nameLabelText(AuthFormViewController&) override { return "Account name:"; }
};

QListWidget* savedAccountPopup() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "savedAccountPopup") return qobject_cast<QListWidget*>(top);
    return nullptr;
}

class AuthFormTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeDelegate> delegate = std::make_shared<FakeDelegate>();
    std::unique_ptr<AuthFormViewController> form = std::make_unique<AuthFormViewController>(delegate);

    void SetUp() override {
        form->show();
        form->activateWindow();
        QApplication::processEvents();
        ASSERT_TRUE(processEventsUntil([&] { return form->savedNamesLoaded(); }));
    }
    void pressReturn(QWidget* field) { QTest::keyClick(field, Qt::Key_Return); }
};

TEST_F(AuthFormTest, SubmitIsEnabledOnlyWhileBothFieldsAreFilled) {
    EXPECT_EQ(form->submitButton()->text(), "Manage Account");
    EXPECT_EQ(form->nameLabel()->text(), "Account name:");
    EXPECT_FALSE(form->submitButton()->isEnabled());
    form->nameField()->setText("Ann");
    EXPECT_FALSE(form->submitButton()->isEnabled());
    form->passwordField()->setText("secret");
    EXPECT_TRUE(form->submitButton()->isEnabled());
    form->nameField()->clear();
    EXPECT_FALSE(form->submitButton()->isEnabled());
}

TEST_F(AuthFormTest, ReturnInTheNameFieldMovesOnOrSubmitsAPickedSavedName) {
    // No suggestion and no password: the focus moves on, nothing is sent.
    form->nameField()->setText("Zed");
    form->textFieldAction(form->nameField());
    EXPECT_TRUE(delegate->submissions.empty());

    // A highlighted suggestion with a saved password fills both fields and submits at once.
    form->nameField()->clear();
    form->nameField()->setFocus();
    QTest::keyClicks(form->nameField(), "an");
    ASSERT_TRUE(form->nameField()->popupVisible());
    EXPECT_EQ(form->nameField()->suggestionList().suggestions(), (std::vector<std::string>{"Ann", "Joanna"}));
    QTest::keyClick(form->nameField(), Qt::Key_Down);
    pressReturn(form->nameField());
    ASSERT_TRUE(processEventsUntil([&] { return delegate->submissions.size() == 1; }));
    EXPECT_EQ(delegate->submissions[0].name, "Ann");
    EXPECT_EQ(delegate->submissions[0].password, "ann-pass");
    EXPECT_FALSE(form->nameField()->isEnabled());
    EXPECT_TRUE(form->spinnerRunning());
}

TEST_F(AuthFormTest, APickedNameWithoutASavedPasswordIsNotSubmitted) {
    form->nameField()->setFocus();
    QTest::keyClicks(form->nameField(), "jo");
    QTest::keyClick(form->nameField(), Qt::Key_Down);
    pressReturn(form->nameField());
    EXPECT_EQ(form->nameField()->text(), "Joanna");
    QApplication::processEvents();
    EXPECT_TRUE(form->passwordField()->text().isEmpty());
    EXPECT_TRUE(delegate->submissions.empty());
}

TEST_F(AuthFormTest, APasswordArrivingAfterTheNameChangedIsNotUsed) {
    form->nameField()->setFocus();
    QTest::keyClicks(form->nameField(), "an");
    QTest::keyClick(form->nameField(), Qt::Key_Down);
    pressReturn(form->nameField());  // Ann's password is on its way
    form->nameField()->setText("Bob");
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_TRUE(form->passwordField()->text().isEmpty());
    EXPECT_TRUE(delegate->submissions.empty());
}

TEST_F(AuthFormTest, SuggestionsKeepTheSavedOrderAndIgnoreCase) {
    EXPECT_EQ(form->suggestions("AN"), (std::vector<std::string>{"Ann", "Joanna"}));
    EXPECT_EQ(form->suggestions(""), (std::vector<std::string>{"Ann", "Joanna", "Bob"}));
    EXPECT_TRUE(form->suggestions("zz").empty());
}

TEST_F(AuthFormTest, EscapeClosesThePopupUntilTheCompleteCommand) {
    form->nameField()->setFocus();
    QTest::keyClicks(form->nameField(), "a");
    ASSERT_TRUE(form->nameField()->popupVisible());
    QTest::keyClick(form->nameField(), Qt::Key_Escape);
    EXPECT_FALSE(form->nameField()->popupVisible());
    QTest::keyClicks(form->nameField(), "n");
    EXPECT_FALSE(form->nameField()->popupVisible());
    QTest::keyClick(form->nameField(), Qt::Key_Space, Qt::ControlModifier);
    EXPECT_TRUE(form->nameField()->popupVisible());
}

TEST_F(AuthFormTest, PopupRowsShowPicture732OrALock) {
    auto assets = datafixtures::makeTestAssets(TWVersion::specific(366, 0), {datafixtures::gradientImage(732, 26, 22)});
    std::shared_ptr<TWAssets> current;
    form->nameField()->setAssets([&] { return current; });
    auto rowIcon = [&] {
        form->nameField()->setFocus();
        form->nameField()->updateSuggestions(true);
        QListWidget* popup = savedAccountPopup();
        EXPECT_NE(popup, nullptr);
        QIcon icon = popup && popup->count() > 0 ? popup->item(0)->icon() : QIcon();
        form->nameField()->cancelSuggestions(false);
        return icon;
    };
    EXPECT_FALSE(rowIcon().isNull()) << "the lock before the data files are loaded";
    current = assets;
    const QIcon picture = rowIcon();
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.availableSizes().value(0), QSize(26, 22));
    EXPECT_EQ(picture.pixmap(QSize(26, 22)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              toQImage(assets->imageCache()->staticImage(732)->frames.front()));
}

TEST_F(AuthFormTest, ThePopupShowsEveryRowWholeWithoutAScrollBar) {
    auto assets = datafixtures::makeTestAssets(TWVersion::specific(366, 0), {datafixtures::gradientImage(732, 48, 44)});
    form->nameField()->setAssets([&] { return assets; });
    form->nameField()->setFocus();
    for (const auto& [typed, rows] : std::vector<std::pair<QString, int>>{{"bo", 1}, {"an", 2}, {"", 3}}) {
        SCOPED_TRACE(typed.toStdString());
        form->nameField()->setText(typed);
        form->nameField()->updateSuggestions(true);
        QListWidget* popup = savedAccountPopup();
        ASSERT_NE(popup, nullptr);
        ASSERT_TRUE(popup->isVisible());
        ASSERT_EQ(popup->count(), rows);
        EXPECT_EQ(popup->height(), 41 * rows);
        EXPECT_EQ(popup->width(), form->nameField()->width());
        EXPECT_FALSE(popup->horizontalScrollBar()->isVisible());
        EXPECT_FALSE(popup->verticalScrollBar()->isVisible());
        const QRect viewport = popup->viewport()->rect();
        for (int row = 0; row < rows; ++row) {
            const QRect shown = popup->visualItemRect(popup->item(row));
            EXPECT_EQ(shown.height(), 41) << "row " << row;
            EXPECT_TRUE(viewport.contains(shown)) << "row " << row << " cut by the viewport";
        }
        EXPECT_LE(popup->iconSize().width(), 30);
        EXPECT_LE(popup->iconSize().height(), 30);
        form->nameField()->cancelSuggestions(false);
    }
}

// With more saved names than the screen has room for under the field, the popup keeps to the
// screen with the whole rows that fit there, and the others are scrolled to: by the scroll bar (or
// the wheel), and by the arrow keys, which bring the highlighted row into view.
TEST_F(AuthFormTest, ALongListStaysOnTheScreenAndScrollsToEveryName) {
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) names.push_back("Name" + std::to_string(i));
    SavedAccountField* field = form->nameField();
    field->setSuggestionProvider([names](const std::string&) { return names; });
    const QRect room = form->screen()->availableGeometry();
    // The field's bottom edge 200 pixels above the screen's: room for four whole rows under it.
    const int wantedBottom = room.bottom() + 1 - 200;
    form->move(form->pos() + QPoint(0, wantedBottom - field->mapToGlobal(QPoint(0, field->height())).y()));
    ASSERT_TRUE(processEventsUntil([&] { return field->mapToGlobal(QPoint(0, field->height())).y() == wantedBottom; }));
    field->setFocus();

    const auto open = [&] {
        field->updateSuggestions(true);
        QListWidget* popup = savedAccountPopup();
        EXPECT_NE(popup, nullptr);
        return popup;
    };
    const auto wholeRowsShown = [](QListWidget* popup) {
        const QRect viewport = popup->viewport()->rect();
        int shown = 0;
        for (int row = 0; row < popup->count(); ++row) {
            const QRect rect = popup->visualItemRect(popup->item(row));
            if (!rect.intersects(viewport)) continue;
            EXPECT_TRUE(viewport.contains(rect)) << "row " << row << " cut by the viewport";
            ++shown;
        }
        return shown;
    };

    QListWidget* popup = open();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(popup->isVisible());
    ASSERT_EQ(popup->count(), 30);
    EXPECT_TRUE(room.contains(popup->geometry())) << "the popup leaves the screen";
    EXPECT_EQ(popup->geometry().top(), wantedBottom + 2);
    EXPECT_EQ(popup->height(), 4 * 41);
    EXPECT_EQ(popup->width(), field->width());
    EXPECT_TRUE(popup->verticalScrollBar()->isVisible());
    EXPECT_EQ(wholeRowsShown(popup), 4);

    // Scrolled to the end, the last name is shown whole and a click picks it.
    popup->verticalScrollBar()->setValue(popup->verticalScrollBar()->maximum());
    EXPECT_EQ(wholeRowsShown(popup), 4);
    const QRect last = popup->visualItemRect(popup->item(29));
    ASSERT_TRUE(popup->viewport()->rect().contains(last));
    QTest::mouseClick(popup->viewport(), Qt::LeftButton, {}, last.center());
    EXPECT_EQ(field->text(), "Name29");
    EXPECT_FALSE(field->popupVisible());

    // Opened again, it starts at the top; the arrow keys walk down to the last name, keeping the
    // highlighted row in view.
    field->clear();
    popup = open();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->verticalScrollBar()->value(), 0);
    for (int i = 0; i < 30; ++i) {
        QTest::keyClick(field, Qt::Key_Down);
        const QRect highlighted = popup->visualItemRect(popup->item(i));
        ASSERT_TRUE(popup->viewport()->rect().contains(highlighted)) << "row " << i << " out of view";
    }
    EXPECT_EQ(field->selectedSuggestion(), "Name29");
    EXPECT_EQ(wholeRowsShown(popup), 4);
    field->cancelSuggestions(false);

    // A field too near the screen's bottom for a single row has the popup above it.
    const int nearBottom = room.bottom() + 1 - 20;
    form->move(form->pos() + QPoint(0, nearBottom - field->mapToGlobal(QPoint(0, field->height())).y()));
    ASSERT_TRUE(processEventsUntil([&] { return field->mapToGlobal(QPoint(0, field->height())).y() == nearBottom; }));
    popup = open();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(room.contains(popup->geometry())) << "the popup leaves the screen";
    EXPECT_EQ(popup->geometry().bottom() + 1, field->mapToGlobal(QPoint(0, 0)).y() - 2);
    EXPECT_EQ(popup->height() % 41, 0);
    EXPECT_GT(popup->height(), 0);
    field->cancelSuggestions(false);
}

// The log-in form is a popup, and a popup holds the pointer: what the mouse does anywhere on the
// screen is handed to the form's window. The list of saved names takes the mouse all the same: the
// wheel scrolls it, the row under the pointer is highlighted, a click picks a row over the form and
// one below it (its name and saved password go into the form), and a press elsewhere closes the
// list and reaches what it met, the form staying open; keys typed while the list is shown go into
// the field.
TEST(SavedNameListMouseTest, TheListInAPopupFormTakesTheWheelThePointerAndClicks) {
    auto delegate = std::make_shared<FakeDelegate>();
    delegate->names.clear();
    for (int i = 0; i < 30; ++i) {
        delegate->names.push_back("Name" + std::to_string(i));
        delegate->passwords[delegate->names.back()] = "pw" + std::to_string(i);
    }
    QPointer<AuthFormViewController> form = presentAuthFormPopover(nullptr, delegate);
    ASSERT_TRUE(form);
    ASSERT_TRUE(processEventsUntil([&] { return form->savedNamesLoaded(); }));
    SavedAccountField* field = form->nameField();
    // The field's bottom edge 200 pixels above the screen's: four rows hang under it, the upper ones
    // over the form, the lower ones below it.
    const QRect room = form->screen()->availableGeometry();
    const int wantedBottom = room.bottom() + 1 - 200;
    const auto fieldBottom = [&] { return field->mapToGlobal(QPoint(0, field->height())).y(); };
    form->move(form->pos() + QPoint(0, wantedBottom - fieldBottom()));
    ASSERT_TRUE(processEventsUntil([&] { return fieldBottom() == wantedBottom; }));
    QWindow* formWindow = form->windowHandle();
    ASSERT_NE(formWindow, nullptr);

    // What the window system hands to the window holding the pointer, for a point of the screen.
    const auto mouse = [&](QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, formWindow->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(formWindow, &event);
    };
    const auto click = [&](QPoint global, Qt::MouseButton button = Qt::LeftButton) {
        mouse(QEvent::MouseButtonPress, global, button, button);
        if (form) mouse(QEvent::MouseButtonRelease, global, button, Qt::NoButton);
    };
    const auto wheelDown = [&](QPoint global) {
        QWheelEvent event(formWindow->mapFromGlobal(global), global, QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(formWindow, &event);
    };
    const auto typeKey = [&](Qt::Key key, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(formWindow, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(formWindow, &release);
    };
    const auto rowCentre = [](QListWidget* list, int row) {
        return list->viewport()->mapToGlobal(list->visualItemRect(list->item(row)).center());
    };
    const auto open = [&] {
        field->clear();
        field->setFocus();
        field->updateSuggestions(true);
        QListWidget* list = savedAccountPopup();
        EXPECT_TRUE(list && list->isVisible() && list->count() == 30);
        return list && list->isVisible() && list->count() == 30 ? list : nullptr;
    };
    // The list scrolled by the wheel, and its top row.
    const auto scrolled = [&](QListWidget* list) {
        wheelDown(list->geometry().center());
        EXPECT_GT(list->verticalScrollBar()->value(), 0) << "the wheel did not scroll the list";
        return list->verticalScrollBar()->value();  // it scrolls by whole rows
    };
    // A click on `row` puts its name and saved password into the form, which submits them.
    const auto picks = [&](QListWidget* list, int row) {
        const std::string name = list->item(row)->text().toStdString();
        const std::size_t before = delegate->submissions.size();
        click(rowCentre(list, row));
        ASSERT_TRUE(form) << "the click closed the form";
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(field->text().toStdString(), name);
        EXPECT_FALSE(field->popupVisible());
        ASSERT_TRUE(processEventsUntil([&] { return delegate->submissions.size() > before; }))
            << "the saved password of " << name << " never came";
        EXPECT_EQ(delegate->submissions.back().name, name);
        EXPECT_EQ(delegate->submissions.back().password, delegate->passwords[name]);
        // Refused: the form is ready for the next try.
        form->showError("Refused.", LoginFailureHint::none);
        ASSERT_TRUE(processEventsUntil([&] { return field->isEnabled(); }));
    };

    QListWidget* list = open();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->height(), 4 * 41);
    // Typed while the list is shown: the keys reach the field, and every name still matches.
    typeKey(Qt::Key_N, "N");
    typeKey(Qt::Key_A, "a");
    typeKey(Qt::Key_M, "m");
    typeKey(Qt::Key_E, "e");
    EXPECT_EQ(field->text(), "Name");
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->count(), 30);

    const int top = scrolled(list);
    // Which of the rows shown lie over the form, and which below it.
    std::optional<int> overForm, belowForm;
    for (int row = top; row < top + 4; ++row) {
        if (form->frameGeometry().contains(rowCentre(list, row))) {
            if (!overForm) overForm = row;
        } else if (!belowForm) {
            belowForm = row;
        }
    }
    ASSERT_TRUE(overForm && belowForm) << "the rows do not reach past the form";

    // The row under the pointer is highlighted, and leaving the list clears it.
    mouse(QEvent::MouseMove, rowCentre(list, *belowForm), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(field->selectedSuggestion(), list->item(*belowForm)->text().toStdString());
    EXPECT_EQ(list->currentRow(), *belowForm);
    mouse(QEvent::MouseMove, rowCentre(list, *overForm), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(field->selectedSuggestion(), list->item(*overForm)->text().toStdString());
    const QPoint onLabel = form->nameLabel()->mapToGlobal(form->nameLabel()->rect().center());
    ASSERT_FALSE(list->geometry().contains(onLabel));
    mouse(QEvent::MouseMove, onLabel, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(field->selectedSuggestion(), std::nullopt);

    // A press on the scroll bar's groove under its handle scrolls a page, and the list stays.
    QScrollBar* bar = list->verticalScrollBar();
    const int before = bar->value();
    click(bar->mapToGlobal(QPoint(bar->width() / 2, bar->height() * 3 / 4)));
    EXPECT_GT(bar->value(), before) << "the scroll bar did not scroll the list";
    EXPECT_TRUE(field->popupVisible());
    bar->setValue(before);

    picks(list, *overForm);
    list = open();
    ASSERT_NE(list, nullptr);
    // Opened again it starts at the top, and the wheel brings the same rows as before.
    ASSERT_EQ(scrolled(list), top);
    picks(list, *belowForm);

    // A press of any button on the field keeps the list; one elsewhere on the form, or outside the
    // form and the list, closes the list alone.
    list = open();
    ASSERT_NE(list, nullptr);
    for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        click(field->mapToGlobal(QPoint(5, field->height() / 2)), button);
        EXPECT_TRUE(field->popupVisible()) << "button " << button;
        EXPECT_TRUE(list->isVisible()) << "button " << button;
    }
    click(onLabel);
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(field->popupVisible());
    EXPECT_FALSE(list->isVisible());
    list = open();
    ASSERT_NE(list, nullptr);
    click(room.topLeft() + QPoint(2, 2));
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(field->popupVisible());
    EXPECT_EQ(field->text(), "");

    // Too near the screen's bottom for a row, the list is above the field, and a press on the
    // password field closes it and reaches the field, which takes the focus.
    const int nearBottom = room.bottom() + 1 - 40;
    form->move(form->pos() + QPoint(0, nearBottom - fieldBottom()));
    ASSERT_TRUE(processEventsUntil([&] { return fieldBottom() == nearBottom; }));
    list = open();
    ASSERT_NE(list, nullptr);
    ASSERT_LT(list->geometry().bottom(), field->mapToGlobal(QPoint(0, 0)).y());
    click(form->passwordField()->mapToGlobal(form->passwordField()->rect().center()));
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(field->popupVisible());
    EXPECT_TRUE(form->passwordField()->hasFocus());

    // A list that Qt closes (as it closes every popup when the application loses the focus) is
    // closed for the field too: its highlight is no longer there to pick.
    list = open();
    ASSERT_NE(list, nullptr);
    typeKey(Qt::Key_Down, QString());
    ASSERT_EQ(field->selectedSuggestion(), "Name0");
    list->close();
    EXPECT_FALSE(field->popupVisible());
    EXPECT_EQ(field->selectedSuggestion(), std::nullopt);
    form->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(AuthFormTest, ThePasswordFieldNeverOffersSuggestions) {
    // Even a provider handed to it directly is never asked: a password is no search key.
    int asked = 0;
    form->passwordField()->setSuggestionProvider([&](const std::string&) {
        ++asked;
        return std::vector<std::string>{"Ann"};
    });
    form->passwordField()->setFocus();
    QTest::keyClicks(form->passwordField(), "Ann-secret");
    form->passwordField()->updateSuggestions(true);
    form->passwordField()->complete();
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(form->passwordField()->popupVisible());
    EXPECT_TRUE(form->passwordField()->hasNoSuggestions());
    EXPECT_FALSE(form->nameField()->popupVisible());
    EXPECT_EQ(form->passwordField()->echoMode(), QLineEdit::Password);
}

TEST_F(AuthFormTest, TabMovesBetweenTheTwoFields) {
    form->nameField()->setFocus();
    QTest::keyClick(form->nameField(), Qt::Key_Tab);
    EXPECT_TRUE(form->passwordField()->hasFocus());
    QTest::keyClick(form->passwordField(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(form->nameField()->hasFocus());
}

TEST_F(AuthFormTest, AnErrorReenablesTheFormAndSelectsTheFieldAtFault) {
    form->nameField()->setText("Ann");
    form->passwordField()->setText("wrong");
    form->submit();
    ASSERT_EQ(delegate->submissions.size(), 1u);
    form->passwordField()->clear();
    form->showError("Incorrect password.", LoginFailureHint::password);
    ASSERT_TRUE(processEventsUntil([&] { return form->errorLabel()->isVisible(); }));
    EXPECT_EQ(form->errorLabel()->text(), "Incorrect password.");
    EXPECT_TRUE(form->nameField()->isEnabled());
    EXPECT_TRUE(form->passwordField()->isEnabled());
    EXPECT_TRUE(form->submitButton()->isEnabled());  // even with a field empty
    EXPECT_FALSE(form->spinnerRunning());
    EXPECT_TRUE(form->passwordField()->hasFocus());
}

TEST(AuthFormWithoutDelegate, FallsBackToTheCharacterTextsAndSuggestsNothing) {
    AuthFormViewController form(nullptr);
    EXPECT_EQ(form.submitButton()->text(), "Play");
    EXPECT_EQ(form.nameLabel()->text(), "Character name:");
    EXPECT_TRUE(form.suggestions("").empty());
}

}  // namespace

namespace {

// The whole of `label` lies inside its popup, with room for every wrapped line.
void expectWhollyShown(QWidget* popup, QLabel* label) {
    ASSERT_TRUE(label->isVisible());
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    EXPECT_LE(label->mapTo(popup, QPoint(0, label->height())).y(), popup->height());
}

class RecordingNameDelegate final : public NamePromptDelegate {
public:
    void createCharacter(NamePromptViewController&, const std::string&, const std::optional<std::string>&) override {}
    void promptDidClose(NamePromptViewController&) override {}
};

const std::string longError =
    "The server refused the log-in: that character is already playing from another computer, so try again "
    "after it has left the game or ask the person at that computer to leave first.";

}  // namespace

TEST(PopupFitTest, AnErrorTooLongForThePopupMakesItGrowInsteadOfBeingCutOff) {
    auto delegate = std::make_shared<FakeDelegate>();
    QPointer<AuthFormViewController> form = presentAuthFormPopover(nullptr, delegate);
    ASSERT_TRUE(form);
    const int before = form->height();
    form->showError(longError, LoginFailureHint::none);
    ASSERT_TRUE(processEventsUntil([&] { return form->errorLabel()->isVisible() && form->height() > before; }));
    QApplication::processEvents();
    expectWhollyShown(form, form->errorLabel());
    form->close();

    auto* prompt = new NamePromptViewController(std::make_shared<RecordingNameDelegate>());
    presentPrompt(prompt, nullptr);
    const int promptBefore = prompt->height();
    prompt->showError(longError);
    ASSERT_TRUE(processEventsUntil([&] { return prompt->height() > promptBefore; }));
    QApplication::processEvents();
    expectWhollyShown(prompt, prompt->errorMessage());
    prompt->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
