#include "MusicTestSupport.h"

#include "QuorrelMusicHelper/AudioSequencer.h"
#include "QuorrelMusicHelper/MusicHelper.h"
#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Logging/Logging.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

struct Answer {
    int calls = 0;
    std::optional<double> length;
    std::vector<std::string> messages;
};

class MusicSessions : public testing::Test {
protected:
    std::int64_t now = 1'000'000'000;
    std::shared_ptr<MusicEngine> engine = makeTestEngine();
    MusicHelper helper{engine, [this] { return now; }};
    ScopedManualMainLoop mainLoop;

    void advanceSeconds(double seconds) { now += static_cast<std::int64_t>(seconds * 1e9); }

    Answer play(const std::string& who, const std::string& notes, bool partial = false,
                std::vector<std::string> with = {}, std::int64_t sessionId = 1, std::int64_t instrument = 2,
                std::int64_t tempo = 120) {
        Answer answer;
        helper.playWithSessionId(sessionId, who, with, instrument, tempo, 10, partial, notes,
                                 [&](std::optional<double> length, std::vector<std::string> messages) {
                                     ++answer.calls;
                                     answer.length = length;
                                     answer.messages = std::move(messages);
                                 });
        EXPECT_EQ(answer.calls, 1);
        return answer;
    }

    bool stop(const std::string& who, std::int64_t sessionId = 1) {
        int calls = 0;
        bool result = false;
        helper.stopWithSessionId(sessionId, who, [&](bool stopped) {
            ++calls;
            result = stopped;
        });
        EXPECT_EQ(calls, 1);
        return result;
    }

    std::shared_ptr<MusicSession> session(std::int64_t id = 1) {
        std::lock_guard guard(helper.sessionLock);
        return helper.session(id);
    }
    std::optional<PendingSong> pending(const std::string& who) {
        auto s = session();
        if (!s) return std::nullopt;
        std::lock_guard guard(s->lock);
        auto it = s->songs().find(who);
        return it == s->songs().end() ? std::nullopt : std::optional<PendingSong>(it->second);
    }
    std::size_t playingCount(std::int64_t id = 1) {
        auto s = session(id);
        if (!s) return 0;
        std::lock_guard guard(s->lock);
        return s->playingSongs().size();
    }
};

TEST_F(MusicSessions, OneFinalRequestStartsAtOnce) {
    Answer a = play("Ann", "cdef");
    ASSERT_TRUE(a.length);
    EXPECT_NEAR(*a.length, 0.975, 1e-6);
    EXPECT_TRUE(a.messages.empty());
    EXPECT_EQ(playingCount(), 1u);
    EXPECT_FALSE(pending("Ann"));
}

TEST_F(MusicSessions, PartsWithinTwentySecondsJoinIntoOneSong) {
    Answer first = play("Ann", "c", true);
    EXPECT_FALSE(first.length);
    EXPECT_TRUE(first.messages.empty());
    advanceSeconds(20.0);  // exactly 20 s still joins
    play("Ann", "d", true);
    EXPECT_EQ(pending("Ann")->notes, "cd");
    EXPECT_EQ(pending("Ann")->partCount, 2);
    advanceSeconds(5);
    // The last part's instrument and tempo are not used: the first part's stand.
    Answer last = play("Ann", "e", false, {}, 1, 7, 60);
    ASSERT_TRUE(last.length);
    EXPECT_NEAR(*last.length, 0.725, 1e-6);  // three notes of 0.25 s at tempo 120, the last 0.9 long
}

TEST_F(MusicSessions, LatePartOrSixthPartStartsAnew) {
    play("Ann", "c", true);
    advanceSeconds(20.5);
    play("Ann", "d", true);
    EXPECT_EQ(pending("Ann")->notes, "d");
    EXPECT_EQ(pending("Ann")->partCount, 1);
    for (int i = 0; i < 4; ++i) play("Ann", "e", true);
    EXPECT_EQ(pending("Ann")->notes, "deeee");
    EXPECT_EQ(pending("Ann")->partCount, 5);
    play("Ann", "f", true);
    EXPECT_EQ(pending("Ann")->notes, "f");
    // A clock that goes backwards is no reason to overflow: the part starts anew too.
    now = INT64_MIN;
    play("Ann", "g", true);
    EXPECT_EQ(pending("Ann")->notes, "g");
}

TEST_F(MusicSessions, GroupStartsWhenTheLastPartArrives) {
    Answer a = play("Ann", "c", false, {"Bob"});
    EXPECT_FALSE(a.length);
    EXPECT_TRUE(pending("Ann")->done);
    Answer b = play("Bob", "C", false, {"Ann"});
    ASSERT_TRUE(b.length);
    EXPECT_NEAR(*b.length, 0.45, 1e-6);
    auto s = session();
    std::lock_guard guard(s->lock);
    ASSERT_EQ(s->playingSongs().size(), 1u);
    EXPECT_EQ(s->playingSongs()[0]->tracksByPlayer.size(), 2u);
    EXPECT_TRUE(s->songs().empty());
}

TEST_F(MusicSessions, PerformerOutsideTheRequestsGroupKeepsWaiting) {
    play("Ann", "c", false, {"Bob"});
    Answer b = play("Bob", "d");
    EXPECT_TRUE(b.length);
    EXPECT_TRUE(pending("Ann"));
    // The group includes the performer once, however often the with list names them.
    play("Cyd", "c", false, {"Cyd", "Cyd"});
    EXPECT_FALSE(pending("Cyd"));
}

TEST_F(MusicSessions, BusyPerformerIsRefusedUntilStoppedOrFinished) {
    play("Ann", "c");
    Answer again = play("Ann", "d");
    EXPECT_FALSE(again.length);
    EXPECT_EQ(again.messages, std::vector<std::string>{"Tried to play a song while already playing."});
    EXPECT_FALSE(pending("Ann"));
    Answer group = play("Bob", "d", false, {"Ann"});
    EXPECT_EQ(group.messages, std::vector<std::string>{"Tried to play a song while already playing."});

    EXPECT_TRUE(stop("Ann"));
    EXPECT_EQ(playingCount(), 0u);
    EXPECT_TRUE(play("Ann", "C").length);
    // After its length the song removes itself on the main queue.
    ASSERT_TRUE(mainLoop.runUntil([&] { return playingCount() == 0; }));
    EXPECT_TRUE(play("Ann", "c").length);
}

TEST_F(MusicSessions, StopRules) {
    play("Ann", "c", true);
    play("Bob", "C C C C");
    EXPECT_TRUE(stop("Ann"));  // clears only the pending song
    EXPECT_FALSE(pending("Ann"));
    EXPECT_EQ(playingCount(), 1u);
    EXPECT_FALSE(stop("Nobody"));
    EXPECT_FALSE(stop("Nobody", 7));  // creates session 7
    EXPECT_TRUE(session(7));
    EXPECT_TRUE(stop("SYSTEM", 8));  // true even when nothing plays
    EXPECT_TRUE(stop("SYSTEM"));
    EXPECT_EQ(playingCount(), 0u);
}

TEST_F(MusicSessions, StoppingOneOfTwoPerformersMutesOnlyTheirTracks) {
    play("Ann", "C C", false, {"Bob"});
    play("Bob", "C C", false, {"Ann"});
    auto s = session();
    std::shared_ptr<PlayingSong> song;
    {
        std::lock_guard guard(s->lock);
        song = s->playingSongs().at(0);
    }
    const auto annTracks = song->tracksByPlayer.at("Ann");
    const auto bobTracks = song->tracksByPlayer.at("Bob");
    EXPECT_TRUE(stop("Ann"));
    EXPECT_EQ(playingCount(), 1u);
    for (auto t : annTracks) EXPECT_TRUE(song->player()->isMuted(t));
    for (auto t : bobTracks) EXPECT_FALSE(song->player()->isMuted(t));
    EXPECT_TRUE(stop("Bob"));
    EXPECT_EQ(playingCount(), 0u);
}

TEST_F(MusicSessions, FailedStartReportsTheErrorAndDropsTheGroup) {
    play("Ann", "c", false, {"Bob"});
    Answer b = play("Bob", "x", false, {"Ann"});
    EXPECT_FALSE(b.length);
    EXPECT_EQ(b.messages, std::vector<std::string>{"Failed to play song: unexpected(got: \"x\")"});
    EXPECT_FALSE(pending("Ann"));
    EXPECT_FALSE(pending("Bob"));
    Answer tempo = play("Cyd", "c", false, {}, 1, 2, 0);
    EXPECT_EQ(tempo.messages, std::vector<std::string>{"Failed to play song: general(\"Invalid tempo (-1)\")"});
    // A song that would never end is refused quickly, with the locks released again.
    Answer endless = play("Dee", "((((((c)99)99)99)99)99)99");
    EXPECT_EQ(endless.messages.size(), 1u);
    EXPECT_TRUE(play("Dee", "c").length);
}

TEST_F(MusicSessions, EndOfSessionDropsItsSongsAndIsPerId) {
    helper.endSessionWithSessionId(42);  // unknown: nothing made
    EXPECT_FALSE(session(42));
    play("Ann", "C C C C");
    play("Bob", "c", true);
    auto s = session();
    std::shared_ptr<PlayingSong> song;
    {
        std::lock_guard guard(s->lock);
        song = s->playingSongs().at(0);
    }
    helper.endSessionWithSessionId(1);
    EXPECT_FALSE(session(1));
    // Ending the session stops its songs at once, and what they borrowed is back in the pools.
    EXPECT_FALSE(song->player());
    EXPECT_TRUE(song->samplers().empty());
    EXPECT_EQ(engine->poolCounts().playingSamplers, 0u);
    EXPECT_EQ(engine->poolCounts().playingSequencers, 0u);
    EXPECT_TRUE(play("Ann", "c").length);  // a fresh session
    EXPECT_FALSE(pending("Bob"));
}

TEST_F(MusicSessions, ConnectionsShareTheEngineButNotSessions) {
    MusicHelper other(engine, [this] { return now; });
    play("Ann", "c", true);
    int answers = 0;
    other.playWithSessionId(1, "Ann", {}, 2, 120, 10, false, "d", [&](std::optional<double> length, auto) {
        ++answers;
        EXPECT_TRUE(length);
    });
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(pending("Ann")->notes, "c");
    other.setVolume(0.5f);
    EXPECT_EQ(engine->volume(), 0.5f);
    int loaded = 0;
    helper.loadWithVolume(0.0f, false, [&] {
        ++loaded;
        EXPECT_EQ(engine->outputVolume(), 0.0f);
    });
    EXPECT_EQ(loaded, 1);
    EXPECT_FALSE(engine->enabled());
}

TEST_F(MusicSessions, PriorityRepliesAreKeptNeverInvoked) {
    auto firstAlive = std::make_shared<int>(0);
    std::weak_ptr<int> first = firstAlive;
    std::atomic<int> invoked{0};
    helper.priorityHackWithFinished([keep = std::move(firstAlive), &invoked] { ++invoked; });
    EXPECT_FALSE(first.expired());
    helper.priorityHackWithFinished([&invoked] { ++invoked; });
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(invoked.load(), 0);
}

}  // namespace

namespace {

// A crowd of performers who start a song with chords every frame, each stopping the one before
// (the stopped songs' end steps have not come yet): a stopped song gives back its channels and
// its sequencer at once, so the crowd, who need more channels than the synthesizer has in two
// frames, never runs out of them; once everyone is stopped the synthesizer falls silent and an
// ordinary song plays. None of these routine steps is logged at info level or above.
TEST_F(MusicSessions, PerformersStoppedAndStartedEveryFrameLeaveNothingBehind) {
    ScopedLogCapture logged(LogLevel::info);
    int refused = 0;
    for (int frame = 0; frame < 4; ++frame) {
        for (int i = 0; i < 40; ++i) {
            const std::string who = "P" + std::to_string(i);
            stop(who);
            if (!play(who, "[cegb]C[dfac]D").length) ++refused;
        }
        render(*engine, 0.05);
    }
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(playingCount(), 40u);
    EXPECT_TRUE(stop("SYSTEM"));
    const auto counts = engine->poolCounts();
    EXPECT_EQ(counts.playingSamplers, 0u);
    EXPECT_EQ(counts.playingSequencers, 0u);
    render(*engine, 3.0);  // every voice has rung out
    EXPECT_FALSE(engine->synth()->isSounding());
    const Answer ordinary = play("Ann", "cdef");
    EXPECT_TRUE(ordinary.length);
    EXPECT_TRUE(ordinary.messages.empty());
    for (const auto& record : logged.records()) ADD_FAILURE() << record.label << ": " << record.message;
}

}  // namespace
