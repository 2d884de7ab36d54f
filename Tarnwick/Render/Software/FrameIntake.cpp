/*
 * Holds the newest state until it is drawn, folding in states that arrive meanwhile: hand clears
 * the drawn mark and take sets it, which decides between merging and replacing.
 */
#include "Tarnwick/Render/Software/FrameIntake.h"

bool FrameIntake::hand(const TWGameState& gameState, const std::optional<std::string>& selectedCharacter,
                       std::shared_ptr<const LabelConfigurationProtocol> labels) {
    // Before the first hand-over frame_ is empty, so nothing counts as waiting.
    const bool waiting = frame_ && !drawn_;
    if (waiting)
        frame_->gameState = TWGameState::merging(frame_->gameState, gameState);
    else
        frame_ = Frame{gameState, std::nullopt, nullptr};
    frame_->selectedCharacter = selectedCharacter;
    frame_->labels = std::move(labels);
    drawn_ = false;
    return !waiting;
}

const std::optional<FrameIntake::Frame>& FrameIntake::take() {
    drawn_ = true;
    return frame_;
}
