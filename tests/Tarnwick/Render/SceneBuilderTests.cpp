// Scene building of the software renderer: the tag-byte rules, which drawables a frame gets for
// statics and mobiles and in which order, and what is left out when the server sends ids the
// data file does not know.

#include "Tarnwick/Render/Scene/NametagDrawables.h"
#include "Tarnwick/Render/Scene/MobileDrawables.h"
#include "Tarnwick/Render/Scene/SceneBuilder.h"
#include "Tarnwick/Render/Scene/SelectionIndicatorDrawable.h"
#include "Tarnwick/Render/Raster/SelectionSpinner.h"
#include "Tarnwick/Render/Scene/StaticDrawables.h"
#include "tests/Tarnwick/Render/FrameFixtures.h"

#include <gtest/gtest.h>

#include <typeinfo>

using namespace framefixtures;

namespace {

// The real cache over the fixture file, remembering the mobile keys asked for.
class RecordingCache final : public TWImageCache {
public:
    TWImageCacheImpl inner{sceneImageFile()};
    std::vector<MobileCacheKey> mobileKeys;

    CachedImagePtr staticImage(std::uint32_t id) override { return inner.staticImage(id); }
    CachedImagePtr mobileImage(const MobileCacheKey& key) override {
        // Recorded before the lookup, so a key whose picture cannot be found, and whose lookup
        // throws, is still on the list.
        mobileKeys.push_back(key);
        return inner.mobileImage(key);
    }
    void preloadStaticImages(const std::vector<std::uint32_t>& ids) override { inner.preloadStaticImages(ids); }
    void preloadMobiles(
        const std::vector<std::pair<std::uint32_t, std::optional<std::vector<std::uint8_t>>>>& m) override {
        inner.preloadMobiles(m);
    }
    ItemDefinition itemDefinition(std::uint32_t id) override { return inner.itemDefinition(id); }
    TWLightingInfo lightingInfo(std::uint32_t id) override { return inner.lightingInfo(id); }
};

// Turns a FrameInput into a scene: build() steps the game state, keeps it in the state member and
// hands it with the labels to buildScene. Tests fill labels before calling build() and may read
// state afterwards.
class SceneBuilderTest : public ::testing::Test {
protected:
    FrameScene build(FrameInput input, const std::optional<std::string>& selected = std::nullopt, bool autoHide = false,
                     int fadeSteps = 0) {
        // Each call starts again from firstState(), so several builds in one test do not carry
        // fading over from one another. Labels and recorded mobile keys do persist between them.
        state = input.step(firstState(), 1);
        // Tags fade one step per frame once their visible period is over.
        FrameInput later = input;
        // The later steps carry no definitions, so the mobiles defined in the first step have to
        // survive in the state itself.
        later.frame.mobileDefinitions.clear();
        // The clock jumps from 1 to 1,000,000 to get past the visible period, then moves by one
        // per step. With fadeSteps at 0 the loop is skipped and the tags stay fully visible.
        for (int i = 0; i < fadeSteps; ++i) state = later.step(*state, 1'000'000 + std::uint32_t(i));
        return buildScene(SceneInputs{*state, labels, selected, autoHide, kWidth, kHeight}, cache, *tags,
                          Logger("render.quartz"));
    }

    // The drawables' kinds in list order, short names.
    static std::vector<std::string> kinds(const FrameScene& scene) {
        std::vector<std::string> result;
        for (const auto& d : scene.drawables) {
            // The first matching cast wins, so a class derived from another one listed here would
            // have to be tested before its base. An unlisted class becomes "?", which keeps its
            // position and makes a comparison of the whole list fail.
            const QRCDrawable* p = d.get();
            if (dynamic_cast<const NameTagDrawable*>(p))
                result.push_back("tag");
            else if (dynamic_cast<const NameTagLightingDrawable*>(p))
                result.push_back("tagLight");
            else if (dynamic_cast<const MobileShadowDrawable*>(p))
                result.push_back("shadow");
            else if (dynamic_cast<const MobileDrawable*>(p))
                result.push_back("mobile");
            else if (dynamic_cast<const SelectionIndicatorDrawable*>(p))
                result.push_back("selection");
            else if (dynamic_cast<const MobileLightDrawable*>(p))
                result.push_back("mobileLight");
            else if (dynamic_cast<const StaticNonShadowDrawable*>(p))
                result.push_back("static");
            else if (dynamic_cast<const StaticShadowDrawable*>(p))
                result.push_back("staticShadow");
            else if (dynamic_cast<const StaticLightDrawable*>(p))
                result.push_back("staticLight");
            else
                result.push_back("?");
        }
        return result;
    }

    // Picks the drawables of type T, or derived from it, in list order. The pointers are borrowed
    // from the scene and must not be used once it is gone.
    template <class T> static std::vector<const T*> all(const FrameScene& scene) {
        std::vector<const T*> result;
        for (const auto& d : scene.drawables)
            if (const auto* p = dynamic_cast<const T*>(d.get())) result.push_back(p);
        return result;
    }

    RecordingCache cache;
    std::shared_ptr<TWNametagCache> tags = nametagCache();
    TableLabels labels;
    // Empty until build() has run; dereference it only after that.
    std::optional<TWGameState> state;
};

}  // namespace

TEST(NametagRules, TagByteReadings) {
    using B = NametagBackgroundColor;
    using T = NametagTextColor;
    struct Case {
        std::uint8_t tag;
        B background;
        T text;
    };
    // The low bits choose the text and the higher ones the background. 0x08 gives red and 0x0C
    // blue, while 0x04 alone changes nothing: 0x44 reads like 0x40. A chosen text colour beats the
    // white that black backgrounds bring, as 0x48 shows, and 0x80 means sleeping even with 0x40
    // set.
    const Case cases[] = {
        {0x00, B::white, T::black},    {0x10, B::green, T::black},    {0x20, B::yellow, T::black},
        {0x30, B::red, T::black},      {0x40, B::black, T::white},    {0x44, B::black, T::white},
        {0x50, B::npc, T::black},      {0x60, B::ghost, T::black},    {0x70, B::cyan, T::black},
        {0x80, B::sleeping, T::black}, {0xC0, B::sleeping, T::black}, {0x08, B::white, T::red},
        {0x0C, B::white, T::blue},     {0x48, B::black, T::red},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nametagRules::backgroundColor(c.tag), c.background) << int(c.tag);
        EXPECT_EQ(nametagRules::textColor(c.tag), c.text) << int(c.tag);
    }

    // textStyle also takes a name and a game state, so a state without any definitions is made for
    // it.
    FrameInput input;
    input.frame.mobileDefinitions.clear();
    const TWGameState state = input.step(firstState(), 1);
    // Bit 0x01 is bold and 0x02 adds italic, so 0x03 gives both.
    EXPECT_EQ(nametagRules::textStyle(0x01, "A", state), NametagTextStyle({NametagTextStyle::bold}));
    EXPECT_EQ(nametagRules::textStyle(0x03, "A", state),
              NametagTextStyle({NametagTextStyle::bold, NametagTextStyle::italic}));
    EXPECT_EQ(nametagRules::textStyle(0x00, "A", state), NametagTextStyle());
}

TEST(NametagRules, BorderFromDefinition) {
    TableLabels labels;
    labels.colors["Friend"] = LabelColor::green;
    TWGameState::MobileDefinition d;
    d.charType = MobileType::player;
    d.name = "Friend";
    // The cases run from strongest to weakest rule on one reused definition: a label colour wins,
    // a player without one gets black even when nameless, and a monster gets a border only if it
    // has a name.
    EXPECT_EQ(nametagRules::borderColor(d, labels), NametagBorderColor::labeled(LabelColor::green));
    d.name = "Stranger";
    EXPECT_EQ(nametagRules::borderColor(d, labels), NametagBorderColor::black());
    d.name = "";
    EXPECT_EQ(nametagRules::borderColor(d, labels), NametagBorderColor::black());
    d.charType = MobileType::monster;
    EXPECT_EQ(nametagRules::borderColor(d, labels), NametagBorderColor::none());
    d.name = "Rat";
    EXPECT_EQ(nametagRules::borderColor(d, labels), NametagBorderColor::black());
}

TEST_F(SceneBuilderTest, StaticsThenMobilesInTheFixedPerMobileOrder) {
    FrameInput input;
    input.addStatic(kGround, 0, 0).addStatic(kShadowPicture, 10, 10).addStatic(kLamp, -40, 0);
    input.define(5, MobileType::player, "Torch", std::uint16_t(kTorchBearer)).place(5, 30, 20);
    const FrameScene scene = build(input, std::string("Torch"));
    // This is the order of building, before sortIntoDrawingOrder has run: three statics give four
    // entries, then the one mobile gives six. The selection entry is there because the selected
    // name matches the mobile's.
    EXPECT_EQ(kinds(scene), (std::vector<std::string>{"static", "staticShadow", "static", "staticLight", "tag",
                                                      "tagLight", "shadow", "mobile", "selection", "mobileLight"}));

    // The rectangle the bubbles are placed by: centred on the position, in y-up bitmap space.
    ASSERT_TRUE(scene.mobileRects.contains(5));
    const IntRect rect = scene.mobileRects.at(5);
    // The fields are minX, maxX, minY, maxY. The 16 by 24 picture sits at x 303 and spans 295 to
    // 311; its y of 20 counts downwards, so it is subtracted, giving 250 and a span of 238 to 262.
    EXPECT_EQ(rect, (IntRect{273 + 30 - 8, 273 + 30 + 8, 270 - 20 - 12, 270 - 20 + 12}));

    // The tag hangs below the mobile: y + 1 + h/2 + tag height/2; its light shares the spot.
    const auto tag = all<NameTagDrawable>(scene).at(0);
    // Drawable coordinates count downwards, unlike the rectangle above, so the tag's y is larger
    // than the mobile's: 33 plus half the tag's height.
    EXPECT_EQ(tag->y(), 20 + 1 + 12 + tag->nameTag()->height / 2);
    // A lower bias sorts earlier among drawables of the same layer and type, so the tag is drawn
    // before pictures with bias 0.
    EXPECT_EQ(tag->layerBias(), -1);
    EXPECT_EQ(all<NameTagLightingDrawable>(scene).at(0)->y(), tag->y());
    EXPECT_EQ(all<MobileLightDrawable>(scene).at(0)->layerBias(), 0);  // the light record's layer
}

TEST_F(SceneBuilderTest, MissingDefinitionIsLoggedAndTheRestIsDrawn) {
    // The capture has to exist before build(), since the message is logged while the scene is
    // being built.
    ScopedLogCapture capture;
    FrameInput input;
    // Mobile 9 is placed but never defined, which is the case under test; mobile 1 is complete and
    // must still be drawn.
    input.define(1, MobileType::player, "Known", std::uint16_t(kWalker)).place(1, 0, 0).place(9, 10, 10);
    const FrameScene scene = build(input);
    EXPECT_EQ(all<MobileDrawable>(scene).size(), 1u);
    EXPECT_FALSE(scene.mobileRects.contains(9));
    int errors = 0;
    // Filtering by label and level keeps unrelated log records out of the count, and the count of
    // one shows that the missing mobile is reported once.
    for (const LogRecord& record : capture.records())
        if (record.label == "render.quartz" && record.level == LogLevel::error) {
            ++errors;
            EXPECT_EQ(record.message, "Failed to find mobile definition for mobile");
            // An assertion, because at() on the next line would throw if the key were absent.
            ASSERT_TRUE(record.metadata.contains("mobileId"));
            EXPECT_EQ(record.metadata.at("mobileId"), "9");
        }
    EXPECT_EQ(errors, 1);
}

TEST_F(SceneBuilderTest, IdsTheDataFileDoesNotKnowLeaveThingsOut) {
    // No image 0 in the file: the cache's fall-back to image 0 fails as well.
    ScopedLogCapture capture;
    FrameInput input;
    // The unknown picture comes first, so the known one after it shows that building goes on past
    // the failure.
    input.addStatic(999, 0, 0).addStatic(kGround, 0, 0);
    input.define(1, MobileType::player, "Ghost", 4321).place(1, 0, 0);
    // A pose in row 3, which no mobile picture has, and a tag with every bit set.
    input.define(2, MobileType::monster, "Odd", std::uint16_t(kMonster)).place(2, 5, 5, 0x3F, 0xFF);
    const FrameScene scene = build(input);
    // One of two statics and one of two mobiles remain; the log check below names mobile 1 as the
    // one whose picture was not found.
    EXPECT_EQ(all<StaticNonShadowDrawable>(scene).size(), 1u);
    EXPECT_EQ(all<MobileDrawable>(scene).size(), 1u);
    bool logged = false;
    // The message is compared first, so at() is reached only for records of this kind; other
    // records may have no mobileId, and at() would throw on them.
    for (const LogRecord& record : capture.records())
        logged |= record.message == "Failed to find mobile image for mobile" && record.metadata.at("mobileId") == "1";
    EXPECT_TRUE(logged);
}

TEST_F(SceneBuilderTest, MonsterLyingPoseIsDrawnFirstAmongEquals) {
    FrameInput input;
    // Both monsters stand on the same spot, which leaves the bias from their poses to decide the
    // order.
    input.define(1, MobileType::monster, "A", std::uint16_t(kMonster)).place(1, 0, 0, 0x00);
    input.define(2, MobileType::monster, "B", std::uint16_t(kMonster)).place(2, 0, 0, 0x20);
    FrameScene scene = build(input);
    const auto mobiles = all<MobileDrawable>(scene);
    ASSERT_EQ(mobiles.size(), 2u);
    EXPECT_EQ(mobiles[0]->layerBias(), 0);
    // Pose 0x20 lowers the bias to -1. Mobile 2 is still second here because the list has not been
    // sorted yet.
    EXPECT_EQ(mobiles[1]->layerBias(), -1);
    sortIntoDrawingOrder(scene.drawables);
    // Collected afresh, since the earlier vector still holds the order from before the sort.
    EXPECT_EQ(all<MobileDrawable>(scene).front()->mobileId(), 2);
}

TEST_F(SceneBuilderTest, NamelessMobilesGetTagsOnlyOnColouredBackgrounds) {
    FrameInput input;
    input.define(1, MobileType::monster, "", std::uint16_t(kMonster)).place(1, 0, 0, 0, 0x20);
    input.define(2, MobileType::monster, "", std::uint16_t(kMonster)).place(2, 50, 0, 0, 0x00);
    const FrameScene scene = build(input);
    const auto tagsDrawn = all<NameTagDrawable>(scene);
    ASSERT_EQ(tagsDrawn.size(), 1u);
    EXPECT_EQ(tagsDrawn[0]->mobileId(), 1);
    // The name is present but empty, which is not the same as no name at all.
    EXPECT_EQ(tagsDrawn[0]->name(), std::optional<std::string>(""));
    // Preloading has to follow the same rule as the scene: the white, nameless mobile 2 yields no
    // key either.
    const auto keys = nametagPreloadKeys(*state, labels);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].background, NametagBackgroundColor::yellow);
}

TEST_F(SceneBuilderTest, HiddenTagsWithAutomaticHiding) {
    labels.statuses.insert_or_assign("Friend", LabelStatus::labeled("red"));
    labels.colors["Friend"] = LabelColor::red;
    FrameInput input;
    // The three players cover the ways a hidden tag can end: labelled on white, unlabelled on
    // white, and unlabelled on a coloured background.
    input.define(1, MobileType::player, "Friend", std::uint16_t(kWalker)).place(1, 0, 0);
    input.define(2, MobileType::player, "Stranger", std::uint16_t(kWalker)).place(2, 60, 0);
    input.define(3, MobileType::player, "Greenie", std::uint16_t(kWalker)).place(3, -60, 0, 0, 0x10);
    // Visible, then 75, 50, 25 and hidden.
    const FrameScene scene = build(input, std::nullopt, true, 4);
    std::map<int, const NameTagDrawable*> byId;
    for (const auto* tag : all<NameTagDrawable>(scene)) byId[tag->mobileId()] = tag;
    // Confirms that four steps really reached the hidden state; otherwise the checks below would
    // be looking at tags that are still fading.
    ASSERT_TRUE(state->mobileDefinitions().at(1).nameTagVisibility.is<TWGameState::NameTagVisibility::Hidden>());
    EXPECT_EQ(byId.size(), 2u);
    // Asserted first because operator[] on a missing id would insert a null pointer, which the
    // next line would then dereference.
    ASSERT_TRUE(byId.contains(1));  // labelled: an empty plate with the label's border
    EXPECT_EQ(byId[1]->name(), std::optional<std::string>(""));
    EXPECT_FALSE(byId.contains(2));  // white, unlabelled: nothing
    ASSERT_TRUE(byId.contains(3));   // coloured: an empty plate without border
    // The plate that remains is fully opaque; it does not keep the opacity at which the fading
    // ended.
    EXPECT_EQ(byId[3]->opacity(), 1.0);

    // Without automatic hiding every tag shows its name.
    const FrameScene shown = build(input, std::nullopt, false, 4);
    EXPECT_EQ(all<NameTagDrawable>(shown).size(), 3u);
    // Fading: a quarter.
    const FrameScene fading = build(input, std::nullopt, true, 3);
    // Three steps go from 1 through 0.75 and 0.5 to 0.25. While fading, background and label make
    // no difference, and the count below makes sure the loop had tags to check.
    for (const auto* tag : all<NameTagDrawable>(fading)) EXPECT_EQ(tag->opacity(), 0.25);
    EXPECT_EQ(all<NameTagDrawable>(fading).size(), 3u);
}

TEST_F(SceneBuilderTest, IgnoredAndBlockedPlayers) {
    labels.statuses.insert_or_assign("Pest", LabelStatus::ignored());
    labels.statuses.insert_or_assign("Foe", LabelStatus::blocked());
    FrameInput input;
    // The ignored player carries a torch and is also selected, to show which parts of a mobile
    // survive being ignored.
    input.define(1, MobileType::player, "Pest", std::uint16_t(kTorchBearer)).place(1, 0, 0);
    input.define(2, MobileType::player, "Foe", std::uint16_t(kWalker)).place(2, 40, 0);
    const FrameScene scene = build(input, std::string("Pest"));
    // The ignored player loses tag, tag light and shadow but keeps picture, selection mark and
    // torch light. The blocked player keeps its tag, tag light and shadow.
    EXPECT_EQ(kinds(scene),
              (std::vector<std::string>{"mobile", "selection", "mobileLight", "tag", "tagLight", "shadow", "mobile"}));
    ASSERT_EQ(cache.mobileKeys.size(), 2u);
    // The ignored player's picture is requested with twenty zero colour bytes. It is the first key
    // because the mobiles are looked up in the order of their ids here.
    EXPECT_EQ(cache.mobileKeys[0].colors, std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(20, 0)));
    EXPECT_TRUE(all<MobileDrawable>(scene)[0]->beingIgnored());
    // The blocked player's tag is a different key from the preloaded one: it carries the blocked
    // border.
    const auto keys = nametagPreloadKeys(*state, labels);
    // Preloading makes a key for the ignored player as well, although the scene draws no tag for
    // it; the blocked player's key is therefore the second.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1].border, NametagBorderColor::black());
}
