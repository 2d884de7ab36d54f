#pragma once
// BubblePositioner: where the speech bubbles of speaking mobiles sit on the play field.
//
// At most one bubble per speaker. A bubble sits on one of four sides of its speaker (its pointing
// direction), is slid onto the screen, prefers the side that needs the least sliding and then the
// one that overlaps the fewest other bubbles, follows its speaker as it moves, stays on as a
// free-standing floating bubble when its speaker leaves the screen and it has a floating picture
// (yells), and is dropped after 32 drawn frames.
//
// Calling order in every drawn frame: ageBubbles(), reposition(), add() for each new non-think
// bubble in the game state's order, then visibleBubbles(). One algorithm for both renderers,
// generic over the renderer's bubble picture. A plain value without a lock: it lives inside its
// renderer and is used only on the renderer's own queue.

#include "Platform/Logging/Logging.h"
#include "Tarnwick/Render/Bubbles/BubbleTypes.h"
#include "TWProtocolLib/TextSegment.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

// The geometry of placement, independent of the picture type.
namespace BubbleGeometry {

// The bubble's rectangle of size w × h on the given side of the speaker rectangle S (S.minY is
// not used): down bubbles stand 1 pixel into the speaker's top, up bubbles hang from 11 pixels
// below it; the tail sits 11 pixels inside the speaker's left or right edge.
IntRect candidateRect(BubblePointingDirection direction, const IntRect& speakerRect, IntSize size);

// The directions worth trying for a speaker: sides that lie wholly off screen are left out, one
// pair per axis at most, so at least one direction always remains. In preference order.
std::vector<BubblePointingDirection> potentialDirections(const IntRect& speakerRect, int screenWidth, int screenHeight);

struct Slide {
    IntRect rect;
    std::int32_t slideDelta = 0;  // |dx| + |dy|
    bool operator==(const Slide&) const = default;
};
// The rectangle moved onto the screen. The right and top edges are tested first, so a bubble
// larger than the screen ends flush with the right or top edge.
Slide slide(const IntRect& rect, int screenWidth, int screenHeight);

// Closed ranges: rectangles that only touch overlap.
bool overlaps(const IntRect& a, const IntRect& b);

}  // namespace BubbleGeometry

template <BubbleImage TImage> class BubblePositioner {
public:
    static constexpr int bubbleLifetime = 32;  // drawn frames

    struct Slot {
        int ttl = bubbleLifetime;
        int z = 0;
        IntRect drawRect;
        BubblePointingDirection direction = BubblePointingDirection::downLeft;
        TImage graphic;
        bool useFloating = false;
        FrameSpeechBubble frame;  // the bubble as displayed
    };

    struct Proposal {
        BubblePointingDirection direction = BubblePointingDirection::downLeft;
        IntRect drawRect;  // already slid onto the screen
        std::int32_t slideDelta = 0;
        int conflictCount = 0;
    };

    BubblePositioner(int screenWidth, int screenHeight, Logger logger = Logger("render.bubbles"))
        : logger_(std::move(logger)), screenWidth_(screenWidth), screenHeight_(screenHeight) {}

    int screenWidth() const { return screenWidth_; }
    int screenHeight() const { return screenHeight_; }
    int nextZ() const { return nextZ_; }
    // By speaker id; iterated in id order.
    const std::map<std::uint8_t, Slot>& speakerBubbles() const { return speakerBubbles_; }

    // Start of a drawn frame: one frame off every bubble's life, the expired ones removed, and
    // the stacking values stepped down so that new bubbles keep stacking above the living ones.
    void ageBubbles() {
        int maxZ = 0;
        for (auto it = speakerBubbles_.begin(); it != speakerBubbles_.end();) {
            Slot& slot = it->second;
            if (--slot.ttl <= 0) {
                it = speakerBubbles_.erase(it);
                continue;
            }
            --slot.z;
            maxZ = std::max(maxZ, slot.z);
            ++it;
        }
        nextZ_ = maxZ + 1;
    }

    // Moves every bubble with its speaker (rectangles of the mobiles drawn this frame, by id).
    // A bubble keeps its side while at most 4 pixels of sliding keep it on screen; beyond that
    // its side is chosen anew. A bubble whose speaker is not drawn floats where it is when it has
    // a floating picture and is dropped otherwise.
    void reposition(const std::map<std::uint8_t, IntRect>& speakerRects) {
        for (auto it = speakerBubbles_.begin(); it != speakerBubbles_.end();) {
            const std::uint8_t speaker = it->first;
            Slot& slot = it->second;
            if (auto found = speakerRects.find(speaker); found != speakerRects.end()) {
                const IntSize size = slot.graphic.size();
                const auto slid = BubbleGeometry::slide(
                    BubbleGeometry::candidateRect(slot.direction, found->second, size), screenWidth_, screenHeight_);
                if (slid.slideDelta <= 4) {
                    slot.drawRect = slid.rect;
                } else {
                    std::tie(slot.direction, slot.drawRect) = chooseDirection(speaker, found->second, size);
                }
                slot.useFloating = false;
            } else if (const std::optional<IntSize> floating = slot.graphic.floatingSize()) {
                slot.drawRect =
                    BubbleGeometry::slide(slot.drawRect.resizedAroundCenterTo(*floating), screenWidth_, screenHeight_)
                        .rect;
                slot.useFloating = true;
            } else {
                it = speakerBubbles_.erase(it);
                continue;
            }
            ++it;
        }
    }

    // Places a new bubble (as displayed) beside its speaker, or, when the speaker was not drawn,
    // as a floating bubble at the record's own position. Think bubbles are not placed here. A
    // bubble that can be shown neither way is dropped. A newer bubble of a speaker replaces its
    // older one.
    void add(const FrameSpeechBubble& bubble, const std::optional<IntRect>& speakerRect, const TImage& graphic) {
        if (bubble.type == BubbleType::think) return;
        IntRect anchor;
        IntSize size;
        bool floating = false;
        if (speakerRect) {
            anchor = *speakerRect;
            size = graphic.size();
        } else {
            const std::optional<IntSize> floatingSize = graphic.floatingSize();
            if (!bubble.x || !bubble.y || !floatingSize) {
                logger_.debug("Dropped a bubble whose speaker is not on screen",
                              {{"speaker", std::to_string(bubble.speaker)}});
                return;
            }
            anchor = makeIntRect(screenWidth_ / 2 + std::int64_t(*bubble.x),
                                 screenHeight_ / 2 - std::int64_t(*bubble.y), 0, 0);
            size = *floatingSize;
            floating = true;
        }
        const auto [direction, drawRect] = chooseDirection(bubble.speaker, anchor, size);
        speakerBubbles_[bubble.speaker] = Slot{bubbleLifetime, nextZ_, drawRect, direction, graphic, floating, bubble};
        ++nextZ_;
    }

    // The best side for a bubble of `size` by the speaker: least sliding first, then fewest
    // overlaps with other speakers' bubbles, then the earlier direction.
    std::pair<BubblePointingDirection, IntRect> chooseDirection(std::uint8_t speaker, const IntRect& speakerRect,
                                                                IntSize size) const {
        std::vector<Proposal> proposals;
        for (BubblePointingDirection direction :
             BubbleGeometry::potentialDirections(speakerRect, screenWidth_, screenHeight_)) {
            const auto slid = BubbleGeometry::slide(BubbleGeometry::candidateRect(direction, speakerRect, size),
                                                    screenWidth_, screenHeight_);
            proposals.push_back({direction, slid.rect, slid.slideDelta, conflictCount(slid.rect, speaker)});
        }
        std::stable_sort(proposals.begin(), proposals.end(), [](const Proposal& a, const Proposal& b) {
            return std::pair(a.slideDelta, a.conflictCount) < std::pair(b.slideDelta, b.conflictCount);
        });
        // potentialDirections never returns an empty list.
        return {proposals.front().direction, proposals.front().drawRect};
    }

    // How many other speakers' bubbles overlap `rect` (touching counts).
    int conflictCount(const IntRect& rect, std::uint8_t excludingSpeaker) const {
        int count = 0;
        for (const auto& [speaker, slot] : speakerBubbles_)
            if (speaker != excludingSpeaker && BubbleGeometry::overlaps(slot.drawRect, rect)) ++count;
        return count;
    }

    std::vector<VisibleBubble<TImage>> visibleBubbles() const {
        std::vector<VisibleBubble<TImage>> result;
        result.reserve(speakerBubbles_.size());
        for (const auto& [speaker, slot] : speakerBubbles_)
            result.push_back(
                {slot.drawRect, slot.direction, speaker, slot.graphic, slot.frame.type, slot.useFloating, slot.z});
        return result;
    }

    // Forgets every bubble; the stacking counter carries on.
    void resetBubbles() { speakerBubbles_.clear(); }

    const Logger& logger() const { return logger_; }

private:
    Logger logger_;
    int screenWidth_;
    int screenHeight_;
    int nextZ_ = 0;
    std::map<std::uint8_t, Slot> speakerBubbles_;
};
