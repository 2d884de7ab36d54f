// Think bubbles in rows along the top and bottom edges: first fit, rows filling and alternating,
// expiry merging free space, and the too-wide bubble that must not open rows without end.

#include "tests/Tarnwick/Render/BubbleTestFixtures.h"

#include "Tarnwick/Render/Bubbles/ThinkArrangement.h"

#include <gtest/gtest.h>

using namespace bubble_test;
using Arrangement = ThinkArrangement<TestImage>;
using Row = Arrangement::Row;

namespace {

constexpr int kWidth = 300;
constexpr int kHeight = 200;
constexpr int kRowHeight = 50;

TestImage thought(int width, int height = kRowHeight) { return {{width, height}, std::nullopt}; }

std::vector<IntRect> rects(const Arrangement& arrangement) {
    std::vector<IntRect> result;
    for (const auto& b : arrangement.visibleBubbles()) result.push_back(b.drawRect);
    return result;
}

TEST(ThinkBubbleArrangementTest, RowsFillFromTheLeftAndAlternateBetweenTheEdges) {
    Arrangement arrangement(kWidth, kHeight, kRowHeight);
    arrangement.ageBubbles();
    EXPECT_TRUE(arrangement.place(thought(100)));     // row 0 (top), overhanging the top by 3
    EXPECT_TRUE(arrangement.place(thought(100)));     // right of it
    EXPECT_TRUE(arrangement.place(thought(150)));     // 100 left in row 0: row 1 (bottom)
    EXPECT_TRUE(arrangement.place(thought(100)));     // fills row 0 exactly
    EXPECT_TRUE(arrangement.place(thought(300)));     // row 2: one row height below the top
    EXPECT_TRUE(arrangement.place(thought(200)));     // row 3: the 150 gap of row 1 is too small
    EXPECT_TRUE(arrangement.place(thought(20, 30)));  // first fit: row 1 after the 150 bubble
    const std::vector<IntRect> expected{
        {0, 100, 153, 203}, {100, 200, 153, 203}, {200, 300, 153, 203},  // row 0
        {0, 150, -3, 47},   {150, 170, -3, 27},                          // row 1
        {0, 300, 103, 153},                                              // row 2
        {0, 200, 47, 97},                                                // row 3
    };
    EXPECT_EQ(rects(arrangement), expected);
    ASSERT_EQ(arrangement.rows().size(), 4u);
    EXPECT_EQ(arrangement.rows()[0].elements.size(), 3u) << "an exact fit leaves no gap behind";
    EXPECT_EQ(std::get<Row::Gap>(arrangement.rows()[1].elements.back()), (Row::Gap{170, 300}));

    for (const auto& b : arrangement.visibleBubbles()) {
        EXPECT_EQ(b.speaker, 0);
        EXPECT_EQ(b.z, 0);
        EXPECT_EQ(b.type, BubbleType::think);
        EXPECT_FALSE(b.useFloating);
        EXPECT_EQ(b.direction,
                  b.drawRect.minY < 100 ? BubblePointingDirection::downLeft : BubblePointingDirection::upLeft);
    }
}

TEST(ThinkBubbleArrangementTest, ExpiredBubblesMergeIntoTheGapsBesideThem) {
    Arrangement arrangement(kWidth, kHeight, kRowHeight);
    arrangement.ageBubbles();
    arrangement.place(thought(100));  // A, frame 0
    arrangement.ageBubbles();
    arrangement.place(thought(100));  // B, frame 1
    for (int frame = 2; frame < 60; ++frame) arrangement.ageBubbles();
    EXPECT_EQ(arrangement.visibleBubbles().size(), 2u) << "A is drawn in frames 0 to 59";
    arrangement.ageBubbles();  // frame 60: A expires, B lives
    const auto& elements = arrangement.rows()[0].elements;
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(std::get<Row::Gap>(elements[0]), (Row::Gap{0, 100}));
    EXPECT_EQ(std::get<Row::Bubble>(elements[1]).drawable.drawRect.minX, 100);
    EXPECT_EQ(std::get<Row::Gap>(elements[2]), (Row::Gap{200, 300}));
    arrangement.place(thought(80));
    EXPECT_EQ(rects(arrangement).front(), (IntRect{0, 80, 153, 203})) << "the freed space is reused";

    for (int frame = 0; frame < 60; ++frame) arrangement.ageBubbles();
    EXPECT_TRUE(arrangement.visibleBubbles().empty());
    ASSERT_EQ(arrangement.rows().size(), 1u) << "rows stay until reset";
    ASSERT_EQ(arrangement.rows()[0].elements.size(), 1u);
    EXPECT_EQ(std::get<Row::Gap>(arrangement.rows()[0].elements[0]), (Row::Gap{0, kWidth}));
    arrangement.resetBubbles();
    EXPECT_TRUE(arrangement.rows().empty());
}

TEST(ThinkBubbleArrangementTest, BubbleWiderThanTheScreenIsDroppedAndTheSearchEnds) {
    Arrangement arrangement(kWidth, kHeight, kRowHeight);
    arrangement.place(thought(kWidth));
    EXPECT_FALSE(arrangement.place(thought(kWidth + 1)));
    EXPECT_FALSE(arrangement.place(thought(-1)));
    EXPECT_EQ(arrangement.rows().size(), 1u);
    EXPECT_EQ(arrangement.visibleBubbles().size(), 1u);

    // A screen narrower than every bubble places nothing and opens no rows.
    Arrangement narrow(0, kHeight, kRowHeight);
    EXPECT_FALSE(narrow.place(thought(10)));
    EXPECT_TRUE(narrow.rows().empty());
}

}  // namespace
