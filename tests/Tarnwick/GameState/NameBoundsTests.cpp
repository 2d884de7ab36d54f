// The name lists a game state carries from frame to frame, flooded with new names by frame after
// frame of server lines: each list keeps within its bounds in names and in bytes, takes no name
// longer than a record's longest text, keeps the names it held, and still loses the ones the
// server takes off it.

#include <gtest/gtest.h>

#include "GameStateTestSupport.h"
#include "Tarnwick/Accounts/CharacterData.h"
#include "Tarnwick/GameState/NameBounds.h"

namespace {

using NameListBounds::maxBytes;
using NameListBounds::maxNames;

constexpr std::size_t longest = CharacterDataUpdate::kMaxTextBytes;

// A distinct name of `bytes` bytes (at least 9).
std::string name(std::size_t number, std::size_t bytes = 9) {
    std::string text = "N" + std::to_string(100'000'000 + number).substr(1);
    text.resize(bytes, 'x');
    return text;
}

// "¬pnA¬pn ¬pnB¬pn ...", the names a line tags.
std::string tagged(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& each : names) text += (text.empty() ? "" : " ") + ("¬pn" + each + "¬pn");
    return text;
}

std::vector<std::string> names(std::size_t first, std::size_t count, std::size_t bytes = 9) {
    std::vector<std::string> result;
    for (std::size_t i = 0; i < count; ++i) result.push_back(name(first + i, bytes));
    return result;
}

std::size_t fallenBytes(const FallenMap& fallen) {
    std::size_t bytes = 0;
    for (const auto& [each, state] : fallen) bytes += fallenEntryBytes(each, state);
    return bytes;
}

// Lines of `kind` naming the batches of `all` in turn, `perFrame` lines a frame.
class Flood {
public:
    Flood(StepHarness& harness, std::uint32_t& frame) : harness_(harness), frame_(frame) {}
    void send(const std::vector<std::string>& lines, std::size_t perFrame = 50) {
        for (std::size_t at = 0; at < lines.size(); at += perFrame) {
            const auto end = lines.begin() + std::ptrdiff_t(std::min(lines.size(), at + perFrame));
            harness_.stepTo(++frame_, {textLines({lines.begin() + std::ptrdiff_t(at), end})});
        }
    }

private:
    StepHarness& harness_;
    std::uint32_t& frame_;
};

// Lines that each name `perLine` of `all`, made by `line`.
template <class Line>
std::vector<std::string> linesOf(const std::vector<std::string>& all, std::size_t perLine, Line line) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < all.size(); at += perLine)
        lines.push_back(line(std::vector<std::string>(
            all.begin() + std::ptrdiff_t(at), all.begin() + std::ptrdiff_t(std::min(all.size(), at + perLine)))));
    return lines;
}

}  // namespace

// One flood of short names, which meets the bound on names, and one of long names, which meets
// the bound on bytes first.
struct FloodKind {
    std::size_t nameBytes;
    std::size_t count;
};

class SharesAndFallen : public testing::TestWithParam<FloodKind> {};

TEST_P(SharesAndFallen, KeepWithinTheirBounds) {
    StepHarness harness;
    std::uint32_t frame = 0;
    Flood flood(harness, frame);
    const std::string atLimit = name(1, longest);
    const std::string tooLong = name(2, longest + 1);
    // A real company first, then the flood of new names.
    const std::vector<std::string> company = names(10, 30);
    const auto outgoing = [](const std::vector<std::string>& some) {
        return "¬shYou begin sharing your experiences with " + tagged(some) + ".";
    };
    const auto incoming = [](const std::vector<std::string>& some) {
        return "¬sh" + tagged(some) + " is sharing experiences with you.";
    };
    const auto fallenLine = [](const std::string& who, const std::string& where = "the swamp") {
        return "¬hf¬pn" + who + "¬pn¬lo" + where + "¬lo has fallen";
    };
    flood.send({outgoing(company), incoming(company), outgoing({atLimit, tooLong}), incoming({tooLong})});
    std::vector<std::string> fallenLines;
    for (const auto& each : company) fallenLines.push_back(fallenLine(each));
    fallenLines.push_back(fallenLine(tooLong));
    fallenLines.push_back(fallenLine(name(3), std::string(longest + 1, 'w')));
    flood.send(fallenLines);
    EXPECT_TRUE(harness.state.outgoingShares().contains(atLimit));
    EXPECT_FALSE(harness.state.outgoingShares().contains(tooLong));
    EXPECT_FALSE(harness.state.incomingShares().contains(tooLong));
    EXPECT_FALSE(harness.state.fallen().contains(tooLong));
    EXPECT_FALSE(harness.state.fallen().contains(name(3))) << "a fallen record with an over-long text";

    const auto newNames = names(1'000, GetParam().count, GetParam().nameBytes);
    flood.send(linesOf(newNames, 100, outgoing));
    flood.send(linesOf(newNames, 100, incoming));
    std::vector<std::string> lines;
    for (const auto& each : newNames) lines.push_back(fallenLine(each));
    flood.send(lines, 1'000);

    // Full: at the bound on names, or within one entry of the bound on bytes.
    const auto full = [&](std::size_t size, std::size_t bytes) {
        return size == maxNames || bytes + GetParam().nameBytes + 9 > maxBytes;
    };
    const auto& state = harness.state;
    for (const NameSet* shares : {&state.outgoingShares(), &state.incomingShares()}) {
        EXPECT_LE(shares->size(), maxNames);
        EXPECT_LE(nameBytes(*shares), maxBytes);
        EXPECT_TRUE(full(shares->size(), nameBytes(*shares))) << shares->size() << " names";
        for (const auto& each : company) EXPECT_TRUE(shares->contains(each)) << each;
    }
    EXPECT_LE(state.fallen().size(), maxNames);
    EXPECT_LE(fallenBytes(state.fallen()), maxBytes);
    EXPECT_TRUE(full(state.fallen().size(), fallenBytes(state.fallen()))) << state.fallen().size() << " names";
    for (const auto& each : company) EXPECT_TRUE(state.fallen().contains(each)) << each;

    // Full lists still lose the names the server takes off them.
    flood.send({"¬suYou are no longer sharing experiences with " + tagged({company[0]}) + ".",
                "¬sh" + tagged({company[1]}) + " is no longer sharing experiences with you.",
                "¬nf¬pn" + company[2] + "¬pn is no longer fallen"});
    EXPECT_FALSE(state.outgoingShares().contains(company[0]));
    EXPECT_FALSE(state.incomingShares().contains(company[1]));
    EXPECT_FALSE(state.fallen().contains(company[2]));
}

INSTANTIATE_TEST_SUITE_P(Floods, SharesAndFallen,
                         testing::Values(FloodKind{9, maxNames + 500}, FloodKind{400, maxBytes / 400 + 100}));

TEST(GameStateNameBounds, TheOnlineListKeepsWithinItsBounds) {
    StepHarness harness;
    std::uint32_t frame = 0;
    Flood flood(harness, frame);
    const auto page = [](const std::vector<std::string>& some) {
        std::string line = "¬be¬wh";
        for (const auto& each : some) line += "¬pn" + each + "¬pn\t";
        return line;
    };
    const auto cameOn = [](const std::vector<std::string>& some) { return "¬dd¬lg" + tagged(some); };
    // A busy server's list: a few hundred names, one over-long.
    auto scene = names(10, 400);
    const std::string tooLong = name(2, longest + 1);
    flood.send({page(scene), cameOn({tooLong}), page(scene)}, 1);
    ASSERT_TRUE(harness.state.online().is<OnlineList::Loaded>());
    EXPECT_EQ(harness.state.online().latest(), NameSet(scene.begin(), scene.end()));

    // Clan members coming on without end, short and long.
    flood.send(linesOf(names(1'000, maxNames), 100, cameOn));
    flood.send(linesOf(names(10'000, maxBytes / 400, 400), 100, cameOn));
    const NameSet& online = harness.state.online().latest();
    EXPECT_LE(online.size(), maxNames);
    EXPECT_LE(nameBytes(online), maxBytes);
    for (const auto& each : scene) EXPECT_TRUE(online.contains(each)) << each;
    flood.send({"¬dd¬lf" + tagged({scene[0]})});
    EXPECT_FALSE(harness.state.online().latest().contains(scene[0])) << "a full list still loses who goes off";

    // Who pages of new names without end: the collected names keep within the bounds, and the
    // first page the bounds leave out ends the refresh.
    std::size_t pages = 0;
    for (std::size_t first = 100'000; pages < 100; first += 200, ++pages) {
        flood.send({page(names(first, 200))});
        if (harness.state.online().is<OnlineList::Loaded>()) break;
        const auto& refresh = *harness.state.online().getIf<OnlineList::MidRefresh>();
        EXPECT_LE(refresh.loaded.size(), maxNames);
        EXPECT_LE(refresh.latest.size(), maxNames);
    }
    EXPECT_TRUE(harness.state.online().is<OnlineList::Loaded>()) << "after " << pages << " pages";
    EXPECT_LE(harness.state.online().latest().size(), maxNames);
}
