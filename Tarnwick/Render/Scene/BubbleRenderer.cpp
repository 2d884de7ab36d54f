/*
 * Turns the speech records of each game state into placed bubble pictures and hands a renderer the
 * list to draw. A state is first checked against the last one taken in: a new one ages the bubbles
 * on screen and adds its records, while a repeated one merely moves bubbles with their speakers.
 * Think records go to the row positioner, the others to the positioner that follows speaker
 * rectangles, both with text pictures made by the shared factory. The remembered state belongs
 * with the contents of both positioners, so taking over and resetting treat the three together.
 */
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
    // The low four bits of the pose give the column, and bits 0x10 and 0x20 must be clear. Pose
    // 0x07 or 0x0B passes, 0x17 fails on bit 0x10, and 0x47 passes because the two top bits are
    // not tested. A speaker without a position counts as upright.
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
    // Null when the speaker has no definition. Such a speaker is neither a friend nor lying down,
    // and is named "Something" for the displayed text.
    const TWGameState::MobileDefinition* definition = found == frame.mobileDefinitions.end() ? nullptr : &found->second;

    PreparedSpeakerBubble prepared;
    // The two reasons are joined by "or", so they do not cancel out: a speaker on his back in a
    // flipped frame still gets upside-down text, not upright text.
    prepared.upsideDown =
        frame.flipSpeechBubbles || (definition && liesOnBack(*definition, frame.positionedMobiles, bubble.speaker));
    prepared.isFriend = definition && labelConfiguration.status(definition->name).kind() == LabelStatus::Kind::labeled;
    prepared.displayed = TWLanguageHelper::displayBubble(bubble, definition ? definition->name : "Something",
                                                         std::int64_t(frame.frameNumber));
    if (prepared.displayed.type == BubbleType::yell)
        prepared.floatingText = (definition ? definition->name : std::string()) + ": " + prepared.displayed.message;
    return prepared;
}

// Three outcomes: true for a labelled speaker, false for an ordinary one or a message from which
// no speaker can be split, and no value for a blocked or ignored one, whose bubble the caller
// drops. Test for a value before reading the flag.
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

// The factory must not be null, as its think picture height is read here for the row height.
// Members are initialised in the order of their declaration, so factory_ has to be declared after
// thinkBubblePositioner, or the pointer would already be moved from when read.
BubbleRenderer::BubbleRenderer(std::shared_ptr<const TWSpeechBubbleFactory> factory, int width, int height)
    : bubblePositioner(width, height),
      thinkBubblePositioner(width, height, static_cast<int>(factory->thinkBubbleSize().height)),
      factory_(std::move(factory)) {}

void BubbleRenderer::updateBubbles(const TWGameState& gameState, const std::map<std::uint8_t, IntRect>& speakerRects,
                                   const LabelConfigurationProtocol& labelConfiguration) {
    // Compare before storing: once lastTakenIn_ holds this state, the check would match it and no
    // record would ever be added.
    const bool takenIn = isLastTakenIn(gameState);
    lastTakenIn_ = gameState;
    updateBubbles(BubblePassFrame::of(gameState), speakerRects, labelConfiguration, !takenIn);
}

// Compares addresses, not contents, so the same words spoken again in a later state count as new.
// Holding a copy in lastTakenIn_ keeps the shared records alive, so their address cannot be reused
// by another state's list.
bool BubbleRenderer::isLastTakenIn(const TWGameState& gameState) const {
    // Copies of a state share its records.
    if (!lastTakenIn_ || &lastTakenIn_->speechBubbles() != &gameState.speechBubbles()) return false;
    if (!gameState.speechBubbles().empty()) return true;
    // Every state without records shares the one empty list; a copy also shares the mobiles and
    // carries the frame number, where the next frame's state has a number of its own.
    return lastTakenIn_->frameNumber() == gameState.frameNumber() &&
           &lastTakenIn_->positionedMobiles() == &gameState.positionedMobiles() &&
           &lastTakenIn_->mobileDefinitions() == &gameState.mobileDefinitions();
}

ShownBubbles BubbleRenderer::shownBubbles() const { return {bubblePositioner, thinkBubblePositioner, lastTakenIn_}; }

// All or nothing: both positioners must match in screen size, and the rows in height, before
// anything is assigned. The remembered state comes along so that drawing it again here does not
// add its bubbles a second time.
void BubbleRenderer::takeOver(const ShownBubbles& shown) {
    // Placed on a screen of another size they would stand in the wrong places: the bubbles of
    // the frames to come are placed afresh instead.
    if (shown.speakers.screenWidth() != bubblePositioner.screenWidth() ||
        shown.speakers.screenHeight() != bubblePositioner.screenHeight() ||
        shown.thinkRows.screenWidth() != thinkBubblePositioner.screenWidth() ||
        shown.thinkRows.screenHeight() != thinkBubblePositioner.screenHeight() ||
        shown.thinkRows.rowHeight() != thinkBubblePositioner.rowHeight())
        return;
    bubblePositioner = shown.speakers;
    thinkBubblePositioner = shown.thinkRows;
    lastTakenIn_ = shown.lastTakenIn;
}

void BubbleRenderer::updateBubbles(const BubblePassFrame& frame, const std::map<std::uint8_t, IntRect>& speakerRects,
                                   const LabelConfigurationProtocol& labelConfiguration, bool takeInRecords) {
    // A repaint of a state already taken in must not age bubbles, which would shorten their time
    // on screen, nor add its records twice.
    if (!takeInRecords) {
        bubblePositioner.reposition(speakerRects);
        return;
    }
    // Ageing comes first, so a bubble added now is drawn this frame with its full lifetime.
    bubblePositioner.ageBubbles();
    bubblePositioner.reposition(speakerRects);
    thinkBubblePositioner.ageBubbles();
    const TWSpeechBubbleFactory& factory = *factory_;
    for (const FrameSpeechBubble& bubble : frame.speechBubbles) {
        if (bubble.type == BubbleType::think) {
            const std::optional<bool> isFriend = thinkBubbleFriend(bubble.message, labelConfiguration);
            // No value means a blocked or ignored speaker; a plain false still gets a bubble.
            if (!isFriend) continue;
            // The common language has no outline colour, so think text is drawn without one. Only
            // the frame-wide flip applies here, not the speaker's pose.
            const BubbleText text = factory.makeBubbleText(bubble.message, BubbleType::think, BubbleLanguage::common,
                                                           *isFriend, frame.flipSpeechBubbles);
            thinkBubblePositioner.place(makeThinkBubbleImage(text));
            continue;
        }
        const PreparedSpeakerBubble prepared = prepareSpeakerBubble(bubble, frame, labelConfiguration);
        const FrameSpeechBubble& displayed = prepared.displayed;
        const BubbleText text = factory.makeBubbleText(displayed.message, displayed.type, displayed.language,
                                                       prepared.isFriend, prepared.upsideDown);
        std::optional<BubbleText> floating;
        if (prepared.floatingText)
            floating = factory.makeBubbleText(*prepared.floatingText, displayed.type, displayed.language,
                                              prepared.isFriend, prepared.upsideDown);
        // Stays empty when the speaker has no rectangle this frame; the bubble is still handed to
        // the positioner, which gets no place to attach it to.
        std::optional<IntRect> speakerRect;
        if (auto found = speakerRects.find(displayed.speaker); found != speakerRects.end())
            speakerRect = found->second;
        bubblePositioner.add(displayed, speakerRect, makeSpeakerBubbleImage(text, floating));
    }
}

std::vector<VisibleBubble<RasterBubbleImage>> BubbleRenderer::visibleBubbles() const {
    auto result = bubblePositioner.visibleBubbles();
    auto think = thinkBubblePositioner.visibleBubbles();
    // Think bubbles come after all speaker bubbles in the list.
    result.insert(result.end(), std::make_move_iterator(think.begin()), std::make_move_iterator(think.end()));
    return result;
}

void BubbleRenderer::resetBubbles() {
    bubblePositioner.resetBubbles();
    thinkBubblePositioner.resetBubbles();
    // Forgetting the state lets the same one be taken in again; otherwise its bubbles, just
    // removed, would not return on the next update.
    lastTakenIn_.reset();
}

RasterBubbleImage BubbleRenderer::makeSpeakerBubbleImage(const BubbleText& text,
                                                         const std::optional<BubbleText>& floating) const {
    // The floating text chose its own size class: with the name in front it may need a larger one
    // than the text alone, so both sizes are passed on.
    if (floating) return RasterBubbleImage(bubbleFactory(), text.size, text.picture, floating->size, floating->picture);
    return RasterBubbleImage(bubbleFactory(), text.size, text.picture);
}

RasterBubbleImage BubbleRenderer::makeThinkBubbleImage(const BubbleText& text) const {
    return RasterBubbleImage(bubbleFactory(), text.size, text.picture);
}
