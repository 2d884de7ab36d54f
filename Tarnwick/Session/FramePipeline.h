#pragma once
// FramePipeline: the per-frame steps that live play and movie playback share, so that the game
// view, the logs and the helpers cannot tell a movie from a server: the game-state step, the image
// preload, and the frame's log lines, music and sounds (the session's publishState stores and
// announces the new active state).
//
// A live frame runs on the main queue, a movie frame on its player's thread; every step here is
// safe on either.

#include "TWProtocolLib/TextSegment.h"
#include "TWProtocolLib/UdpFrame.h"
#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/GameState/TWGameState.h"
#include "Tarnwick/Session/SessionViews/FrameSessionView.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TWImageCache;

class FramePipeline {
public:
    // How the directed-think sound is added: once per directed think (live play), or at most once
    // per frame (movie playback).
    enum class ThinkSounds { eachThink, oncePerFrame };

    struct Output {
        ThinkSounds thinkSounds = ThinkSounds::eachThink;
        bool music = true;  // hand the frame's music commands to the music helper
    };

    static constexpr std::uint16_t kThinkToSound = 58;

    explicit FramePipeline(std::shared_ptr<TWImageCache> imageCache);

    // The game-state step; throws what the step throws.
    TWGameState nextState(const TWGameState& previous, const UdpFrame& frame,
                          const std::vector<TextSegment>& reliableFrames,
                          const std::vector<std::string>& serverMessagesToInject,
                          const std::shared_ptr<LabelConfigurationProtocol>& labels,
                          const TWGameState::HoverState& hover) const;
    // Starts loading the state's static and mobile pictures on a background queue; returns at once.
    // One preload runs at a time and at most one waits: a newer state replaces the waiting one,
    // so a flood of frames costs no more work (nor threads) than the pictures of the latest.
    void preloadImages(const TWGameState& state) const;
    // Whether a preload runs or waits.
    bool preloading() const;

    // The frame's lines for the session log (coloured by `labels`), its music commands (when
    // `output.music`) and its sounds.
    static void deliver(FrameSessionView& session, const TWGameState& state, const LabelConfigurationProtocol& labels,
                        Output output);

    // The sounds of a frame: its own, plus sound 58 for a think to the player, group or clan from a
    // sender who is neither blocked nor ignored.
    static std::vector<std::uint16_t> frameSounds(const TWGameState& state, const LabelConfigurationProtocol& labels,
                                                  ThinkSounds thinkSounds);

private:
    struct Preloads;
    const std::shared_ptr<TWImageCache> imageCache_;
    const std::shared_ptr<Preloads> preloads_;
};
