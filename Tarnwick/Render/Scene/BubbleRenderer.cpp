#include "Tarnwick/Render/Scene/BubbleRenderer.h"

#include "Tarnwick/Render/TWLanguageHelper.h"

BubblePassFrame BubblePassFrame::of(const TWGameState& gameState) {
    return {gameState.speechBubbles(), gameState.mobileDefinitions(), gameState.positionedMobiles(),
            gameState.frameNumber(), gameState.flipSpeechBubbles()};
}

namespace {

// Players of these pictures lie on their back in two poses, where their speech reads upside down.
bool liesOnBack(const TWGameState::MobileDefinition& definition, const TWGameState::MobilePositionMap& positions,
                std::uint8_t speaker) {
    if (definition.charType != MobileType::player) return false;
    if (definition.imageId != 1261 && definition.imageId != 1262) return false;
    const auto position = positions.find(speaker);
    if (position == positions.end()) return false;
    const std::uint8_t pose = position->second.frame;
    const int column = pose & 0x0F;
    return (column == 7 || column == 11) && (pose & 0x30) == 0;
}

}  // namespace

PreparedSpeakerBubble prepareSpeakerBubble(const FrameSpeechBubble& bubble, const BubblePassFrame& frame,
                                           const LabelConfigurationProtocol& labelConfiguration) {
    const auto found = frame.mobileDefinitions.find(bubble.speaker);
    const TWGameState::MobileDefinition* definition = found == frame.mobileDefinitions.end() ? nullptr : &found->second;

    PreparedSpeakerBubble prepared;
    prepared.upsideDown =
        frame.flipSpeechBubbles || (definition && liesOnBack(*definition, frame.positionedMobiles, bubble.speaker));
    prepared.isFriend = definition && labelConfiguration.status(definition->name).kind() == LabelStatus::Kind::labeled;
    prepared.displayed = TWLanguageHelper::displayBubble(bubble, definition ? definition->name : "Something",
                                                         std::int64_t(frame.frameNumber));
    if (prepared.displayed.type == BubbleType::yell)
        prepared.floatingText = (definition ? definition->name : std::string()) + ": " + prepared.displayed.message;
    return prepared;
}

std::optional<bool> thinkBubbleFriend(const std::string& message,
                                      const LabelConfigurationProtocol& labelConfiguration) {
    const auto split = TWLanguageHelper::splitSpeaker(message);
    if (!split) return false;
    switch (labelConfiguration.status(split->speaker).kind()) {
    case LabelStatus::Kind::labeled: return true;
    case LabelStatus::Kind::notLabeled: return false;
    case LabelStatus::Kind::blocked:
    case LabelStatus::Kind::ignored: return std::nullopt;
    }
    return false;
}

RasterBubbleImage RasterBubbleRenderer::makeSpeakerBubbleImage(const BubbleText& text,
                                                               const std::optional<BubbleText>& floating) {
    if (floating) return RasterBubbleImage(bubbleFactory(), text.size, text.picture, floating->size, floating->picture);
    return RasterBubbleImage(bubbleFactory(), text.size, text.picture);
}

RasterBubbleImage RasterBubbleRenderer::makeThinkBubbleImage(const BubbleText& text) {
    return RasterBubbleImage(bubbleFactory(), text.size, text.picture);
}
