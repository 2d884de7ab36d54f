#pragma once
// The per-frame bubble pass, run once for every frame a renderer draws: the bubbles already on
// show are aged and moved with their speakers, then the game state's new speech-bubble records
// become bubble pictures — speaker bubbles go to the positioner, think bubbles to the think
// rows. Both renderers run the same pass and show the same bubble pictures.
//
// Entry point for a renderer's frame:
//     bubbles.updateBubbles(gameState, speakerRects, labelConfiguration);
//     for (auto& b : bubbles.visibleBubbles()) ...   // speaker bubbles first, then think bubbles
// Runs on the renderer's own queue; nothing else touches the positioners meanwhile.

#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/GameState/TWGameState.h"
#include "Tarnwick/Render/Bubbles/BubblePositioner.h"
#include "Tarnwick/Render/Raster/TWSpeechBubbleFactory.h"
#include "Tarnwick/Render/Bubbles/ThinkArrangement.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the pass reads of the game state being drawn (a view: it must not outlive the state).
struct BubblePassFrame {
    const std::vector<FrameSpeechBubble>& speechBubbles;
    const TWGameState::MobileDefinitionMap& mobileDefinitions;
    const TWGameState::MobilePositionMap& positionedMobiles;
    std::uint32_t frameNumber = 0;
    bool flipSpeechBubbles = false;

    static BubblePassFrame of(const TWGameState& gameState);
};

// A speaker bubble record made ready for rendering.
struct PreparedSpeakerBubble {
    FrameSpeechBubble displayed;  // rewritten for display (speech the player does not understand)
    bool isFriend = false;        // the speaker carries one of the player's labels
    bool upsideDown = false;
    std::optional<std::string> floatingText;  // yells only: "<name>: <message>"
};

// The speaker bubble as it is to be drawn: the language rewrite with the speaker's name
// ("Something" when the mobile has no definition) and the frame number as seed; upside down when
// the frame flips every bubble, or for a player of image 1261 or 1262 in poses 7 and 11 of the
// first picture row (lying on their back).
PreparedSpeakerBubble prepareSpeakerBubble(const FrameSpeechBubble& bubble, const BubblePassFrame& frame,
                                           const LabelConfigurationProtocol& labelConfiguration);

// Whether a think line "<name>: …" is shown in the friend colour; nothing when its thinker is
// blocked or ignored (no bubble at all). Lines without a colon are shown, not as a friend.
std::optional<bool> thinkBubbleFriend(const std::string& message, const LabelConfigurationProtocol& labelConfiguration);

// The bubbles a renderer has on show, with the state it last took records from: what a renderer
// hands to the one that takes its place in a play field.
struct ShownBubbles {
    BubblePositioner<RasterBubbleImage> speakers;
    ThinkArrangement<RasterBubbleImage> thinkRows;
    std::optional<TWGameState> lastTakenIn;
};

// The bubble machinery of a renderer: its positioner, its think rows and the pass that feeds
// them, with the bubble pictures made as pixel images (drawn as bubbleDrawing() says).
class BubbleRenderer {
public:
    using BubbleText = TWSpeechBubbleFactory::BubbleText;

    // The screen is the renderer's width × height; the think rows are as high as the large think
    // artwork.
    BubbleRenderer(std::shared_ptr<const TWSpeechBubbleFactory> factory, int width, int height);
    BubbleRenderer(const BubbleRenderer&) = delete;
    BubbleRenderer& operator=(const BubbleRenderer&) = delete;

    BubblePositioner<RasterBubbleImage> bubblePositioner;
    ThinkArrangement<RasterBubbleImage> thinkBubblePositioner;

    const TWSpeechBubbleFactory& bubbleFactory() const { return *factory_; }

    // The pass for one drawn frame. speakerRects: the on-screen rectangle of every mobile drawn
    // this frame, by mobile id. A state drawn again (the field redrawn, or the same state handed
    // over once more while a movie stands paused) is no new frame: its bubbles are on show
    // already and only follow their speakers (taking them in again would show every think bubble
    // twice, and ageing them would wear them out while nothing plays).
    void updateBubbles(const TWGameState& gameState, const std::map<std::uint8_t, IntRect>& speakerRects,
                       const LabelConfigurationProtocol& labelConfiguration);
    void updateBubbles(const BubblePassFrame& frame, const std::map<std::uint8_t, IntRect>& speakerRects,
                       const LabelConfigurationProtocol& labelConfiguration, bool takeInRecords = true);

    // What to draw: the speaker bubbles, then the think bubbles.
    std::vector<VisibleBubble<RasterBubbleImage>> visibleBubbles() const;

    // Forgets every bubble (play stopped or the view changed).
    void resetBubbles();

    // The bubbles on show, for another renderer to take over.
    ShownBubbles shownBubbles() const;
    // Shows from now on the bubbles another renderer had on show, each where it stood and for the
    // rest of its time, in place of this one's: a state that renderer drew, drawn here again (a
    // paused movie's after a change of renderer), shows the same bubbles. Bubbles placed on a
    // screen of another size are not taken.
    void takeOver(const ShownBubbles& shown);

private:
    // Whether `gameState` is the state last taken in, drawn again.
    bool isLastTakenIn(const TWGameState& gameState) const;
    // A speaker bubble's picture from its text picture and, for yells, its floating one.
    RasterBubbleImage makeSpeakerBubbleImage(const BubbleText& text, const std::optional<BubbleText>& floating) const;
    RasterBubbleImage makeThinkBubbleImage(const BubbleText& text) const;

    std::shared_ptr<const TWSpeechBubbleFactory> factory_;
    // The last state taken in, kept so that its records stay alive and no other state's can be
    // mistaken for them.
    std::optional<TWGameState> lastTakenIn_;
};
