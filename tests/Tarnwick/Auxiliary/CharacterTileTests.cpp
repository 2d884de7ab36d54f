// Character tiles over a small image file and a character database in a temporary folder.

#include "Tarnwick/Accounts/CharacterDb.h"
#include "Tarnwick/Assets/TWAppSession.h"
#include "Tarnwick/Assets/TWAssets.h"
#include "Tarnwick/DataFiles/TWImageFile.h"
#include "tests/support/DataFileFixtures/TestAssets.h"
#include "tests/support/TempFolder.h"
// Qt last: its `emit` keyword must not precede the logging header.
#include "Tarnwick/Auxiliary/TWCharacterView.h"
#include "Tarnwick/Auxiliary/TWCharacterViewController.h"
#include "Tarnwick/Window/PixelImageQt.h"
#include "tests/Tarnwick/Window/QtTestEnvironment.h"

#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t kDefaultImage = 3013;
constexpr std::uint32_t kColourableImage = 200;
// SetUp puts no image with this number in the assets, so a picture for it cannot be made.
constexpr std::uint32_t kMissingImage = 4242;

// A mobile picture is a grid of 16 × 3 frames.
datafixtures::SyntheticImage mobile(std::uint32_t id, int frameWidth, int frameHeight, bool colourable) {
    // The sheet is sized from one frame: 6 by 10 gives 96 by 30 pixels, and 40 by 30 gives 640 by
    // 90.
    auto image = datafixtures::gradientImage(id, std::uint16_t(16 * frameWidth), std::uint16_t(3 * frameHeight));
    // This flag is what separates the two pictures in the selection test: the flagged sprite
    // cheers when selected, the other keeps its resting frame.
    if (colourable) image.definition.flags = TWImageFlags::acceptsCustomColors;
    return image;
}

// Gives the tests real tiles over two mobile pictures and an empty character database. A test
// first remembers the characters it needs, then makes tiles, which look up their picture through
// `sources`.
class CharacterTileTest : public ::testing::Test {
protected:
    void SetUp() override {
        appSession.setAssets(datafixtures::makeTestAssets(
            TWVersion::specific(366, 0),
            {mobile(kDefaultImage, 6, 10, false), mobile(kColourableImage, 40, 30, true)}));
        sources.appSession = &appSession;
        // The function holds its own reference to the database, so it stays valid for as long as a
        // copy of `sources` does.
        sources.characterDb = [db = database] { return db; };
    }
    // The image number is 64 bits wide here so that a test can store one that no image id can
    // hold.
    void remember(const std::string& name, std::int64_t imageId, std::vector<std::uint8_t> colors = {1, 2, 3}) {
        // The write runs on the database's own queue, and sync returns only once it is done, so a
        // tile made next finds the record.
        database->queue()->sync([&] { database->updateImageInfoIfNeeded(name, imageId, colors); });
    }
    CachedImagePtr mobileImage(std::uint32_t id, std::vector<std::uint8_t> colors) {
        // The same number and colours lead to the same cached picture, which lets a test compare
        // pointers with the one a tile shows.
        return appSession.assets()->imageCache()->mobileImage(MobileCacheKey{id, std::move(colors)});
    }
    // The fixture owns the tile and the caller gets a plain pointer that lasts until the test
    // ends. When no picture can be made the result is null and nothing is stored.
    TWCharacterView* tile(const std::string& name, TWCharacterView::Behavior behavior = {}) {
        auto* view = TWCharacterView::make(name, std::move(behavior), sources);
        if (view) owned.emplace_back(view);
        return view;
    }
    // Lets the tile run its queued changes and ticks until `done`.
    static bool runUntil(const std::function<bool()>& done) {
        // Gives up after three seconds and then returns false, so callers assert the result.
        return processEventsUntil(done, std::chrono::milliseconds(3000));
    }

    TempFolder folder{"tw-tiles-"};
    std::shared_ptr<CharacterDb> database = std::make_shared<CharacterDb>(folder.path() / "CharacterDb.sqlite");
    TWAppSession appSession;
    CharacterTileSources sources;
    // Declared last so that the tiles are destroyed first, while the assets, the sources and the
    // database they were built from still exist.
    std::vector<std::unique_ptr<TWCharacterView>> owned;
};

TEST_F(CharacterTileTest, DrawsTheRememberedCharacterOrTheDefaultOneAboveItsNameTag) {
    remember("Ann", kColourableImage, {7, 8, 9});
    struct Case {
        std::string name;
        CachedImagePtr expected;
    };
    for (const auto& c : std::vector<Case>{
             {"Ann", mobileImage(kColourableImage, {7, 8, 9})},
             // Unknown: image 3013 in the default colours; its name tag is wider than the sprite.
             {"Somebody Unknown", mobileImage(kDefaultImage, CharacterData::placeholder().imageColors)}}) {
        auto* view = tile(c.name);
        ASSERT_NE(view, nullptr) << c.name;
        EXPECT_EQ(view->icon(), c.expected) << c.name;  // the very cached picture
        const QImage& tag = view->nametag();
        ASSERT_FALSE(tag.isNull());
        EXPECT_EQ(view->width(), std::max(c.expected->width, tag.width())) << c.name;
        // The 2 is the gap between sprite and tag: for Ann's 30 pixel high frame the tile is 32
        // pixels plus the height of the tag.
        EXPECT_EQ(view->height(), c.expected->height + 2 + tag.height()) << c.name;
        EXPECT_EQ(TWCharacterView::tileSize(c.name, false, sources), view->size()) << c.name;

        // The resting frame stands centred two pixels above the tag, which sits on the bottom edge.
        const QImage drawn = view->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // QImage treats images of different formats as unequal, which is why the grabbed picture
        // was converted before this comparison.
        const QImage frame = toQImage(c.expected->frames[TWCharacterView::restingFrame]);
        // Half pixels round down: a sprite 6 wide over a tag 97 wide would start at 91 / 2 = 45.
        const int x = (view->width() - c.expected->width) / 2;
        const int y = view->height() - tag.height() - 2 - c.expected->height;
        EXPECT_EQ(drawn.copy(x, y, frame.width(), frame.height()), frame) << c.name;
        EXPECT_EQ(
            drawn.copy((view->width() - tag.width()) / 2, view->height() - tag.height(), tag.width(), tag.height()),
            tag)
            << c.name;
    }
    // Confirms what the second case relies on. With a tag narrower than the sprite, both cases
    // would take their width from the picture and the other branch of the maximum would go
    // untested.
    EXPECT_GT(tile("Somebody Unknown")->nametag().width(), mobileImage(kDefaultImage, {})->width);
}

TEST_F(CharacterTileTest, ACharacterWhosePictureCannotBeMadeHasNoTile) {
    remember("Lost", kMissingImage);
    // The cast comes before the shift because a 32-bit int cannot be shifted by 33. The value is
    // 8589934592, and its low 32 bits are all zero, so merely cutting it down would turn it into
    // image 0.
    remember("Huge", std::int64_t(1) << 33);  // beyond any image id
    for (const std::string name : {"Lost", "Huge"}) {
        EXPECT_EQ(TWCharacterView::make(name, {}, sources), nullptr) << name;
        EXPECT_EQ(TWCharacterView::tileSize(name, true, sources), QSize(0, 0)) << name;
    }
}

TEST_F(CharacterTileTest, TheMenuChevronWidensTheNameTag) {
    // The long name matters: the tile is as wide as the wider of sprite and tag, so the chevron
    // shows in the width only where the tag decides it.
    const QSize plain = TWCharacterView::tileSize("Somebody Unknown", false, sources);
    const QSize withMenu = TWCharacterView::tileSize("Somebody Unknown", true, sources);
    EXPECT_GT(withMenu.width(), plain.width());
    auto* view = tile("Somebody Unknown", {TWCharacterView::Behavior::menu{{{"Play", nullptr}}}});
    EXPECT_EQ(view->size(), withMenu);
}

TEST_F(CharacterTileTest, AClickTileActsOnlyOnAReleaseWithinThreePixelsOfThePress) {
    struct Case {
        QPoint release;
        int actions;
    };
    // With the press at (10, 10), a move of 3 along one axis still acts and a move of 4 does not,
    // to the right or upwards. The release at (12, 12) is 2 away on both axes and acts too, so the
    // two offsets are not added up to 4.
    for (const auto& c : std::vector<Case>{{{10, 10}, 1}, {{13, 10}, 1}, {{12, 12}, 1}, {{14, 10}, 0}, {{10, 6}, 0}}) {
        // The click handler refers to these locals while the tile lives on in the fixture, so the
        // tile must not be clicked after this pass of the loop.
        int actions = 0;
        TWCharacterView* clicked = nullptr;
        auto* view = tile("Ann", {TWCharacterView::Behavior::click{[&](TWCharacterView& sender) {
                              ++actions;
                              clicked = &sender;
                          }}});
        view->show();
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(10, 10));
        EXPECT_EQ(view->highlightState(), TWCharacterView::HighlightState::forSelection);
        QTest::mouseRelease(view, Qt::LeftButton, {}, c.release);
        EXPECT_EQ(actions, c.actions) << c.release.x() << "," << c.release.y();
        if (c.actions) EXPECT_EQ(clicked, view);
        // The highlight goes on release whether or not the action ran.
        EXPECT_EQ(view->highlightState(), TWCharacterView::HighlightState::none);
    }
}

TEST_F(CharacterTileTest, PressingAMenuTileLightsItWhileTheMenuIsOpenAndChoosingSendsTheTile) {
    std::vector<std::string> chosen;
    // The action runs once the menu has gone, so that a popup it opens is not closed with it.
    auto record = [&](const char* what) {
        return [&chosen, what](TWCharacterView& sender) {
            // The suffix makes the final comparison fail if the action runs while the menu is
            // still showing.
            chosen.push_back(what + (" " + sender.name()) + (sender.dropMenu()->isVisible() ? " (menu open)" : ""));
        };
    };
    auto* view =
        tile("Ann", {TWCharacterView::Behavior::menu{{{"Play", record("play")}, {"Delete", record("delete")}}}});
    ASSERT_NE(view->dropMenu(), nullptr);
    ASSERT_EQ(view->dropMenu()->actions().size(), 2);
    view->show();
    const QImage normal = view->grab().toImage();
    bool selectedWhileOpen = false;
    bool clickedTagWhileOpen = false;
    // Has to be scheduled before the press, which does not return while the menu is open; the
    // timer fires inside the menu's own event loop.
    QTimer::singleShot(50, view, [&] {
        selectedWhileOpen = view->isSelected();
        clickedTagWhileOpen = view->grab().toImage() != normal;
        // The choice is made while the menu is still open, and the expected text without a suffix
        // shows that the tile holds the action back until it has closed.
        view->dropMenu()->actions().at(1)->trigger();
        // Ends the menu's event loop; without it the press below would never return.
        view->dropMenu()->close();
    });
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(5, 5));  // returns once the menu has closed
    EXPECT_TRUE(selectedWhileOpen);
    EXPECT_TRUE(clickedTagWhileOpen);
    EXPECT_FALSE(view->isSelected());
    EXPECT_EQ(view->grab().toImage(), normal);
    EXPECT_EQ(chosen, (std::vector<std::string>{"delete Ann"}));
}

TEST_F(CharacterTileTest, AnimationsStepThroughTheirFramesAndComeToRest) {
    auto* view = tile("Ann");
    // Celebrating from rest: 11, 33, then 8, ending by itself; again afterwards does it again.
    for (int round = 0; round < 2; ++round) {
        std::vector<int> frames;
        view->setAnimation(TWCharacterView::Animation::celebrate);
        ASSERT_TRUE(runUntil([&] {
            // Notes a frame only when it differs from the last one noted, so a frame seen on
            // several polls counts once. The first poll records the resting 8 before the animation
            // moves.
            if (frames.empty() || frames.back() != view->mobileFrame()) frames.push_back(view->mobileFrame());
            // Asking for a second frame keeps the wait from ending on the resting picture alone.
            return view->animation() == TWCharacterView::Animation::none && frames.size() > 1;
        }));
        EXPECT_EQ(frames, (std::vector<int>{8, 11, 33, 8})) << "round " << round;
    }
    // Running alternates 9 and 10; back to none, the next tick rests on 8.
    view->setAnimation(TWCharacterView::Animation::running);
    // Waiting for 10 and then for 9 shows that the animation goes back, since 9 comes first when
    // it starts from rest.
    ASSERT_TRUE(runUntil([&] { return view->mobileFrame() == 10; }));
    ASSERT_TRUE(runUntil([&] { return view->mobileFrame() == 9; }));
    view->setAnimation(TWCharacterView::Animation::none);
    ASSERT_TRUE(runUntil([&] { return view->mobileFrame() == 8; }));
    // Running, then none and celebrate before the pending tick: one chain carries on, no second.
    view->setAnimation(TWCharacterView::Animation::running);
    // Fixes the starting point: the list below begins with the 9 that is showing when the
    // animation is switched.
    ASSERT_TRUE(runUntil([&] { return view->mobileFrame() == 9; }));
    // No events run between these two calls, so the tick left over from running is still pending
    // when celebrating starts.
    view->setAnimation(TWCharacterView::Animation::none);
    view->setAnimation(TWCharacterView::Animation::celebrate);
    std::vector<int> frames;
    ASSERT_TRUE(runUntil([&] {
        if (frames.empty() || frames.back() != view->mobileFrame()) frames.push_back(view->mobileFrame());
        return view->animation() == TWCharacterView::Animation::none && view->mobileFrame() == 8;
    }));
    EXPECT_EQ(frames, (std::vector<int>{9, 11, 33, 8}));

    // A destroyed tile ends its chain quietly.
    auto* doomed = TWCharacterView::make("Ann", {}, sources);
    // Made directly and not through the fixture, because the test deletes it itself.
    doomed->setAnimation(TWCharacterView::Animation::running);
    QCoreApplication::processEvents();
    delete doomed;
    // The condition never holds, so this runs events for the full 300 ms, long enough for a tick
    // left behind by the deleted tile to show itself.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
}

TEST_F(CharacterTileTest, ASelectedColourableSpriteCheersWhateverItsAnimation) {
    // Recorded before the tile is made, so that Ann gets the colourable picture; the unknown name
    // falls back to the plain default.
    remember("Ann", kColourableImage);
    auto* colourable = tile("Ann");
    auto* plain = tile("Somebody Unknown");
    for (auto* view : {colourable, plain}) view->setSelected(true);
    EXPECT_EQ(colourable->shownFrame(), TWCharacterView::cheeringFrame);
    EXPECT_EQ(plain->shownFrame(), TWCharacterView::restingFrame);
    colourable->setAnimation(TWCharacterView::Animation::running);
    // The animation keeps stepping beneath the selection: the current frame reaches 9 while the
    // shown one stays the cheering frame.
    ASSERT_TRUE(runUntil([&] { return colourable->mobileFrame() == 9; }));
    EXPECT_EQ(colourable->shownFrame(), TWCharacterView::cheeringFrame);
    colourable->setSelected(false);
    // No events run after the wait above, so the animation still stands at 9, and deselecting
    // uncovers it at once.
    EXPECT_EQ(colourable->shownFrame(), 9);
}

// Answers a tile controller's questions: a click behaviour that notes the tile's name, and a
// context menu built for the character.
class Owner final : public TWCharacterViewControllerDelegate {
public:
    TWCharacterView::Behavior behavior(TWCharacterViewController&, const std::string&) override {
        // The handler keeps a plain pointer to this owner, so the owner has to outlive the clicks
        // on its tiles.
        return {TWCharacterView::Behavior::click{[this](TWCharacterView& tile) { clicked.push_back(tile.name()); }}};
    }
    QMenu* menu(TWCharacterViewController&, const std::string& name) override {
        // Created without a parent, so whoever asked for the menu must take ownership of it.
        auto* menu = new QMenu();
        menu->addAction(QString::fromStdString("Forget password for '" + name + "'"));
        return menu;
    }
    std::vector<std::string> clicked;
};

TEST_F(CharacterTileTest, AnItemBuildsItsTileFromItsOwnerAndFollowsTheItemsStates) {
    auto owner = std::make_shared<Owner>();
    TWCharacterViewController item("Ann", owner, sources);
    // Selected before a tile exists: the item has to remember the state and apply it when the view
    // is loaded.
    item.setSelected(true);
    // The caller owns the loaded view. Being declared after `item`, it is destroyed before it.
    std::unique_ptr<QWidget> view(item.loadView());
    ASSERT_NE(item.tile(), nullptr);
    EXPECT_TRUE(item.tile()->isSelected());
    EXPECT_EQ(item.tile()->contextMenuPolicy(), Qt::CustomContextMenu);
    // findChild looks only at descendants, so finding the menu shows that the tile became its
    // parent.
    EXPECT_NE(item.tile()->findChild<QMenu*>(), nullptr);  // the context menu, owned by the tile
    item.setHighlightState(TWCharacterView::HighlightState::asDropTarget);
    EXPECT_EQ(item.tile()->highlightState(), TWCharacterView::HighlightState::asDropTarget);
    item.setSelected(false);
    EXPECT_FALSE(item.tile()->isSelected());

    // An owner gone before the view is loaded, or a character without a picture: an empty view.
    std::weak_ptr<Owner> gone;
    {
        auto temporary = std::make_shared<Owner>();
        // Only a weak reference leaves this block, so the owner is already gone when the orphan
        // item is built.
        gone = temporary;
    }
    remember("Lost", kMissingImage);
    TWCharacterViewController orphan("Ann", gone, sources);
    TWCharacterViewController pictureless("Lost", owner, sources);
    // Each item lacks one thing only: Ann would get the default picture but has no owner, while
    // Lost has an owner but no picture.
    for (auto* empty : {&orphan, &pictureless}) {
        std::unique_ptr<QWidget> plain(empty->loadView());
        // Callers still get a widget to place, and only the missing tile tells them that there is
        // nothing to show.
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(empty->tile(), nullptr);
    }
}

}  // namespace
