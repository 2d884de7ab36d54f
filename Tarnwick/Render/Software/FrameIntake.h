#pragma once
// What the software renderer was handed and has not drawn yet. It draws at paint time, so
// several states may be handed over between two draws: the newest is drawn, with the ones before
// it folded in (TWGameState::merging), so that their sounds, bubbles and messages are not lost.
// (The GPU renderer draws each state handed over by itself.)

#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/GameState/TWGameState.h"

#include <memory>
#include <optional>
#include <string>

class FrameIntake {
public:
    struct Frame {
        TWGameState gameState;
        std::optional<std::string> selectedCharacter;
        std::shared_ptr<const LabelConfigurationProtocol> labels;
    };

    // Takes a state in; true when nothing was waiting to be drawn (the renderer asks for a draw).
    bool hand(const TWGameState& gameState, const std::optional<std::string>& selectedCharacter,
              std::shared_ptr<const LabelConfigurationProtocol> labels);
    // The frame to draw now, marked drawn: the next state handed over replaces it. None before the
    // first hand-over. Drawing again with nothing new draws the same frame.
    const std::optional<Frame>& take();

    const std::optional<Frame>& frame() const { return frame_; }
    bool drawn() const { return drawn_; }

private:
    std::optional<Frame> frame_;
    bool drawn_ = false;
};
