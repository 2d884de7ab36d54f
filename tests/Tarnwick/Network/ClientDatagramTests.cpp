/*
 * Pins down the byte layout of a client datagram and the rules by which queued commands are sent,
 * repeated and withdrawn. The queue's next() takes the low byte the server echoed last and returns
 * a step holding the sequence number to send, the command travelling with it, if there is one, and
 * whether the byte matched. The tests play the server: they feed a step's own number back to
 * acknowledge it, or an old number to imitate loss. Call order therefore matters, since a matching
 * call moves the queue on while any other repeats what is outstanding.
 */
#include "Tarnwick/Network/ClientDatagram.h"
#include "Tarnwick/Network/ClientCommandQueue.h"

#include "datautils/RXDataReader.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(ClientDatagram, FirstFrameWithNothingQueuedIsTheBare23ByteForm) {
    ClientCommandQueue queue;
    // Zero counts as a match on a fresh queue, so the very first call already advances from 0 to
    // 1.
    const auto step = queue.next(0);
    EXPECT_TRUE(step.acknowledged);
    EXPECT_FALSE(step.command);
    EXPECT_EQ(step.sequence, 1u);

    const auto datagram = buildClientDatagram(UdpResponse{-3, 7, 0x8001}, 41, 40, step.sequence, {});
    ASSERT_EQ(datagram.size(), 23u);
    RXDataReader reader{std::span<const std::uint8_t>(datagram)};
    // The length prefix leaves out its own two bytes: 23 - 2 = 21.
    EXPECT_EQ(reader.read<std::uint16_t>(), 21);
    EXPECT_EQ(reader.read<std::uint16_t>(), 3);
    EXPECT_EQ(reader.read<std::int16_t>(), -3);
    EXPECT_EQ(reader.read<std::int16_t>(), 7);
    EXPECT_EQ(reader.read<std::uint16_t>(), 0x8001);
    EXPECT_EQ(reader.read<std::uint32_t>(), 41u);
    EXPECT_EQ(reader.read<std::uint32_t>(), 40u);
    EXPECT_EQ(reader.read<std::uint32_t>(), 1u);
    // With no command the text shrinks to its terminating zero, the one byte after the 22 bytes of
    // fixed fields.
    EXPECT_EQ(reader.read<std::uint8_t>(), 0);
}

TEST(ClientDatagram, LongCommandsAreCutAt512MacRomanBytes) {
    std::string command;
    // The 600 characters are 1200 UTF-8 bytes but 600 converted ones. Cutting before the
    // conversion would leave only 256 characters, so the 512 expected below proves that the limit
    // applies to converted bytes.
    for (int i = 0; i < 600; ++i) command += "\u00E9";  // é: two UTF-8 bytes, one Mac OS Roman byte
    const auto bytes = datagramCommandBytes(command);
    ASSERT_EQ(bytes.size(), 512u);
    EXPECT_EQ(bytes.front(), 0x8E);
    const auto datagram = buildClientDatagram({}, 0, 0, 1, bytes);
    // 22 bytes of fixed fields + 512 of command + 1 terminator = 535, and the prefix, high byte
    // first, says 535 - 2 = 533.
    EXPECT_EQ(datagram.size(), 535u);
    EXPECT_EQ((datagram[0] << 8) | datagram[1], 533);
    EXPECT_EQ(datagram.back(), 0);

    // Characters without a Mac OS Roman form are replaced, not dropped.
    EXPECT_EQ(datagramCommandBytes("hi \u4E16"), (std::vector<std::uint8_t>{'h', 'i', ' ', '?'}));
}

TEST(ClientDatagram, SequenceNeverAdvancesToAZeroLowByte) {
    // A step that would end in a zero low byte skips one further: 255 + 1 = 256 becomes 257. The
    // same holds when the 32-bit number wraps, where 0xFFFFFFFF passes over 0 and lands on 1.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases = {
        {0, 1},     {1, 2},         {254, 255},       {255, 257},
        {511, 513}, {0x1FF, 0x201}, {0xFFFFFFFFu, 1}, {0xFFFFFEFFu, 0xFFFFFF01u},
    };
    for (const auto& [from, to] : cases) EXPECT_EQ(ClientCommandQueue::advance(from), to) << from;
}

// Runs datagrams where the server acknowledges exactly what it was sent (a loss-free link) and
// returns the command each carried.
std::vector<std::string> drain(ClientCommandQueue& queue, int datagrams) {
    std::vector<std::string> carried;
    // Zero matches only a queue that has sent nothing yet, because later numbers have a nonzero
    // low byte. On a used queue the first call would repeat the outstanding step instead of moving
    // on.
    std::uint8_t ack = 0;
    for (int i = 0; i < datagrams; ++i) {
        const auto step = queue.next(ack);
        // A frame without a command still gets an entry, so an index into the result equals the
        // datagram's position.
        carried.push_back(step.command.value_or("-"));
        ack = static_cast<std::uint8_t>(step.sequence & 0xFF);
    }
    return carried;
}

TEST(ClientCommandQueue, NormalCommandsGoBeforeOpportunisticOnes) {
    ClientCommandQueue queue;
    queue.append("/be-who 2", true);
    queue.append("/info a", false);
    queue.append("/info b", false);
    // Both normal commands overtake the opportunistic one queued before them, each kind keeps its
    // own order, and the fourth frame has nothing left to carry.
    EXPECT_EQ(drain(queue, 4), (std::vector<std::string>{"/info a", "/info b", "/be-who 2", "-"}));

    // A normal command queued while an opportunistic one waits still overtakes it.
    queue.append("/be-who 3", true);
    queue.append("/be-who 4", true);
    // The last acknowledgement was local to drain, so it is rebuilt from the outstanding number,
    // which is 4 after four datagrams.
    auto step = queue.next(static_cast<std::uint8_t>(queue.outstandingCommandSequence()));
    EXPECT_EQ(step.command, "/be-who 3");
    queue.append("look", false);
    step = queue.next(static_cast<std::uint8_t>(step.sequence));
    EXPECT_EQ(step.command, "look");
    // Only "/be-who 4" is left: "/be-who 3" stopped counting as waiting once next() handed it out.
    EXPECT_EQ(queue.opportunisticCommands().size(), 1u);
}

// However many wait, no opportunistic command is dropped; one is taken back, or seen waiting,
// by its ticket, never by its text: the player's own "/be-info Bob" stays when the players
// window takes back the same text. The player's normal commands still go first.
TEST(ClientCommandQueue, OpportunisticCommandsAreNeverDroppedAndAreTakenBackByTheirTicket) {
    constexpr std::size_t many = 3'000;
    ClientCommandQueue queue;
    const auto players = queue.append("/be-info Bob", true);
    const auto windows = queue.append("/be-info Bob", true);
    std::vector<ClientCommandQueue::Ticket> tickets;
    for (std::size_t i = 0; i < many; ++i) tickets.push_back(queue.append("/be-info n" + std::to_string(i), true));
    // A normal command yields ticket 0, which stands for no ticket; that is why withdraw(0) and
    // isWaiting(0) must be false below.
    EXPECT_EQ(queue.append("say 0", false), 0u);
    ASSERT_NE(players, windows);
    EXPECT_EQ(queue.opportunisticCommands().size(), many + 2);

    EXPECT_TRUE(queue.isWaiting(windows));
    EXPECT_TRUE(queue.withdraw(windows));
    EXPECT_FALSE(queue.withdraw(windows));
    EXPECT_FALSE(queue.isWaiting(windows));
    EXPECT_TRUE(queue.isWaiting(players)) << "the same text of somebody else's still waits";
    EXPECT_TRUE(queue.withdraw(tickets[many / 2]));
    EXPECT_FALSE(queue.withdraw(0));
    EXPECT_FALSE(queue.isWaiting(0));

    // One normal command plus 3002 opportunistic ones, less the two withdrawn, makes 3001, so the
    // last datagram carries the last command and leaves it outstanding.
    const auto carried = drain(queue, static_cast<int>(many) + 1);
    EXPECT_EQ(carried[0], "say 0");
    EXPECT_EQ(carried[1], "/be-info Bob");
    EXPECT_EQ(carried[2], "/be-info n0");
    EXPECT_EQ(std::count(carried.begin(), carried.end(), "/be-info Bob"), 1);
    EXPECT_EQ(std::count(carried.begin(), carried.end(), "/be-info n" + std::to_string(many / 2)), 0);
    EXPECT_EQ(carried.back(), "/be-info n" + std::to_string(many - 1)) << "nothing was dropped";
    EXPECT_FALSE(queue.isWaiting(players)) << "gone out";
    EXPECT_FALSE(queue.withdraw(tickets.back())) << "one on its way goes on";
    EXPECT_EQ(queue.outstandingCommand(), "/be-info n" + std::to_string(many - 1));
}

TEST(ClientCommandQueue, CommandRepeatsUnderOneNumberUntilAcknowledged) {
    ClientCommandQueue queue;
    queue.append("wave", false);
    queue.append("bow", false);
    auto step = queue.next(0);
    ASSERT_EQ(step.command, "wave");
    const auto first = step.sequence;

    for (int lost = 0; lost < 3; ++lost) {
        // The outstanding number is now 1, so an echo of 0 no longer matches and the same command
        // goes out again under the same number.
        step = queue.next(0);  // the server still echoes the previous number
        EXPECT_FALSE(step.acknowledged);
        EXPECT_EQ(step.expectedAck, first & 0xFF);
        EXPECT_EQ(step.command, "wave");
        EXPECT_EQ(step.sequence, first);
    }
    step = queue.next(static_cast<std::uint8_t>(first));
    EXPECT_TRUE(step.acknowledged);
    EXPECT_EQ(step.command, "bow");
    EXPECT_EQ(step.sequence, ClientCommandQueue::advance(first));
}

TEST(ClientCommandQueue, AcknowledgementAcrossTheLowByteWrap) {
    ClientCommandQueue queue;
    std::uint8_t ack = 0;
    // Each call acknowledges the one before, so 254 calls give the numbers 1 to 254.
    for (int i = 0; i < 254; ++i) ack = static_cast<std::uint8_t>(queue.next(ack).sequence);
    ASSERT_EQ(queue.outstandingCommandSequence(), 254u);
    queue.append("say hi", false);
    auto step = queue.next(ack);
    EXPECT_EQ(step.sequence, 255u);
    EXPECT_EQ(step.command, "say hi");
    // Acknowledging 255 moves on to 257, as 256 has a zero low byte; the server's next echo is
    // then 1.
    step = queue.next(255);
    EXPECT_TRUE(step.acknowledged);
    EXPECT_EQ(step.sequence, 257u);
    EXPECT_FALSE(step.command);
    EXPECT_TRUE(queue.next(1).acknowledged);  // 257's low byte
}

}  // namespace
