#include "Tarnwick/Auxiliary/RecentNameSet.h"

#include <gtest/gtest.h>

// Past either bound the names touched longest ago go; an insert of a held name touches it.
TEST(RecentNameSet, ForgetsTheNamesTouchedLongestAgo) {
    RecentNameSet names(3, 12);
    EXPECT_TRUE(names.insert("ann"));
    EXPECT_TRUE(names.insert("bob"));
    EXPECT_TRUE(names.insert("cy"));
    EXPECT_FALSE(names.insert("ann")) << "held: touched, not added";
    EXPECT_TRUE(names.insert("dan"));  // a fourth name: bob, touched longest ago, goes
    EXPECT_FALSE(names.contains("bob"));
    EXPECT_TRUE(names.contains("ann"));
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(names.bytes(), 8u);

    std::vector<std::string> forgotten;
    EXPECT_TRUE(names.insert("elfriede", &forgotten));  // 8 bytes: cy and ann go to make room
    EXPECT_EQ(forgotten, (std::vector<std::string>{"cy", "ann"}));
    EXPECT_FALSE(names.contains("cy"));
    EXPECT_FALSE(names.contains("ann"));
    EXPECT_TRUE(names.contains("dan"));
    EXPECT_EQ(names.bytes(), 11u);

    EXPECT_FALSE(names.insert("a name of thirteen")) << "longer than the byte bound: never held";
    EXPECT_EQ(names.size(), 2u);
    EXPECT_TRUE(names.erase("dan"));
    EXPECT_FALSE(names.erase("dan"));
    EXPECT_EQ(names.size(), 1u);
    EXPECT_EQ(names.bytes(), 8u);
    EXPECT_TRUE(names.insert("dan"));
    EXPECT_EQ(names.names(), (std::list<std::string>{"elfriede", "dan"}));
    names.clear();
    EXPECT_EQ(names.size(), 0u);
    EXPECT_EQ(names.bytes(), 0u);
    EXPECT_TRUE(names.insert("dan"));
}
