// The inline list against std::vector doing the same things, across the switch from inline
// storage to the heap and back.

#include "datautils/InlineVector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

using Small = InlineVector<std::uint16_t, 3>;

std::vector<std::uint16_t> upTo(std::size_t count) {
    std::vector<std::uint16_t> values;
    for (std::size_t i = 0; i < count; ++i) values.push_back(static_cast<std::uint16_t>(1000 + i));
    return values;
}

}  // namespace

TEST(InlineVector, BehavesLikeAVectorOnEitherSideOfItsInlineCapacity) {
    // Empty, inside, exactly at, one past and well past the three inline places.
    for (const std::size_t count : {0u, 1u, 3u, 4u, 9u}) {
        SCOPED_TRACE(count);
        const std::vector<std::uint16_t> expected = upTo(count);

        Small pushed;
        for (const std::uint16_t value : expected) pushed.push_back(value);
        EXPECT_EQ(pushed, expected);
        EXPECT_EQ(pushed.size(), count);
        EXPECT_EQ(pushed.empty(), count == 0);
        EXPECT_EQ(std::vector<std::uint16_t>(pushed.begin(), pushed.end()), expected);
        if (count > 0) {
            EXPECT_EQ(pushed.front(), expected.front());
            EXPECT_EQ(pushed.back(), expected.back());
            EXPECT_EQ(pushed[count - 1], expected[count - 1]);
        }

        const Small fromVector(expected);
        EXPECT_EQ(fromVector, pushed);
        EXPECT_EQ(static_cast<std::vector<std::uint16_t>>(fromVector), expected);

        // Copies are independent of their source.
        Small copy = pushed;
        Small assigned{7, 7, 7, 7, 7};
        assigned = pushed;
        pushed.push_back(1);
        EXPECT_EQ(copy, expected);
        EXPECT_EQ(assigned, expected);

        // A move leaves the source empty and usable, whichever storage it used.
        Small moved = std::move(copy);
        EXPECT_EQ(moved, expected);
        EXPECT_TRUE(copy.empty());
        copy.push_back(5);
        EXPECT_EQ(copy, (std::vector<std::uint16_t>{5}));
        Small moveAssigned{1, 2, 3, 4, 5, 6};
        moveAssigned = std::move(moved);
        EXPECT_EQ(moveAssigned, expected);
        EXPECT_TRUE(moved.empty());

        moveAssigned.clear();
        EXPECT_TRUE(moveAssigned.empty());
        moveAssigned.push_back(9);
        EXPECT_EQ(moveAssigned, (std::vector<std::uint16_t>{9}));
    }
}

TEST(InlineVector, PushingOneOfItsOwnElementsAcrossTheSwitch) {
    Small values{1, 2, 3};
    values.push_back(values[0]);  // the element is read while the list moves to the heap
    EXPECT_EQ(values, (std::vector<std::uint16_t>{1, 2, 3, 1}));
    values.push_back(values[3]);
    EXPECT_EQ(values, (std::vector<std::uint16_t>{1, 2, 3, 1, 1}));
}
