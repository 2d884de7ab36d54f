/*
 * Checks two ordered maps with byte keys, comparing their contents as plain lists in iteration
 * order. The first shares storage between copies, so the test edits one copy in several ways and
 * then confirms that the others kept their values. The second is built from a std::map and must
 * stay sorted and independent of its copies as keys are added.
 */
#include "Tarnwick/GameState/ByteKeyedMap.h"
#include "datautils/FlatByteKeyedMap.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Listing in iteration order makes a wrong key order fail too. Keys become int so that failures
// print numbers instead of characters.
template <typename Map> std::vector<std::pair<int, std::string>> entries(const Map& map) {
    std::vector<std::pair<int, std::string>> out;
    for (const auto& [key, value] : map) out.emplace_back(key, value);
    return out;
}

TEST(ByteKeyedMap, CopiesAreIndependentValues) {
    // The keys are given out of order on purpose; the listings below expect them ascending.
    ByteKeyedMap<std::string> original{{200, "z"}, {3, "c"}, {17, "q"}, {0, "a"}, {255, "end"}};
    const ByteKeyedMap<std::string> copy = original;
    ByteKeyedMap<std::string> edited = original;
    edited[3] += "!";                      // same chunk as 0, shared with both others
    edited.insert_or_assign(16, "new");    // a new key in a shared chunk
    edited.insert_or_assign(255, "last");  // replacing in another chunk
    edited[100];                           // made on first use

    EXPECT_EQ(entries(original),
              (std::vector<std::pair<int, std::string>>{{0, "a"}, {3, "c"}, {17, "q"}, {200, "z"}, {255, "end"}}));
    EXPECT_EQ(copy, original);
    EXPECT_EQ(entries(edited), (std::vector<std::pair<int, std::string>>{
                                   {0, "a"}, {3, "c!"}, {16, "new"}, {17, "q"}, {100, ""}, {200, "z"}, {255, "last"}}));
    // Five original keys plus 16 and 100; the edits of 3 and 255 add none.
    EXPECT_EQ(edited.size(), 7u);
    EXPECT_NE(edited, original);
    EXPECT_EQ(edited.at(16), "new");
    // Unlike operator[], at() must not create the missing key, and the find() below confirms that
    // 16 is still absent.
    EXPECT_THROW((void)original.at(16), std::out_of_range);
    EXPECT_EQ(original.find(16), original.end());
    EXPECT_EQ(original.find(17)->second, "q");
    EXPECT_EQ(original.count(255), 1u);

    // Equal contents in differently shared storage compare equal.
    ByteKeyedMap<std::string> rebuilt;
    // Inserting key by key gives a map that shares no storage with the original.
    for (const auto& [key, value] : original) rebuilt[key] = value;
    EXPECT_EQ(rebuilt, original);
    EXPECT_TRUE(ByteKeyedMap<std::string>{}.empty());
    // The iterators come from two different empty maps, a comparison that standard containers do
    // not promise to support.
    EXPECT_EQ(ByteKeyedMap<std::string>{}.begin(), ByteKeyedMap<std::string>{}.end());
}

TEST(FlatByteKeyedMap, KeepsKeysOrderedAndMatchesTheFramesMap) {
    const std::map<std::uint8_t, std::string> frame{{9, "i"}, {2, "b"}, {40, "x"}};
    FlatByteKeyedMap<std::string> positions(frame);
    EXPECT_TRUE(positions == frame);
    const FlatByteKeyedMap<std::string> before = positions;
    // Key 5 belongs between the existing 2 and 9, so later entries have to make room.
    positions[5] = "e";    // into the middle
    positions[0] = "0";    // at the front
    positions[255] = "f";  // at the back
    positions[9] = "I";    // an existing key
    EXPECT_EQ(entries(positions), (std::vector<std::pair<int, std::string>>{
                                      {0, "0"}, {2, "b"}, {5, "e"}, {9, "I"}, {40, "x"}, {255, "f"}}));
    EXPECT_EQ(entries(before), (std::vector<std::pair<int, std::string>>{{2, "b"}, {9, "i"}, {40, "x"}}));
    EXPECT_FALSE(positions == frame);
    // Key 3 falls between 2 and 5; a search that stops at the next larger key must not return it
    // as a match.
    EXPECT_EQ(positions.find(3), positions.end());
    EXPECT_EQ(positions.at(5), "e");
    EXPECT_THROW((void)positions.at(6), std::out_of_range);
    FlatByteKeyedMap<std::string> assigned;
    // Exercises assignment, since the earlier copy used the copy constructor.
    assigned = before;
    EXPECT_EQ(assigned, before);
}

}  // namespace
