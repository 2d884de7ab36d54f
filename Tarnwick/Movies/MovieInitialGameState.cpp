// The movie's first game state: its opening records turned into a world, then the first datagram.

#include "Tarnwick/Core/GlobalSidebarError.h"
#include "Tarnwick/Movies/MovieFileReader.h"
#include "Tarnwick/Movies/MovieStandIns.h"

#include <random>
#include <set>

namespace {

// Slots up to this one fit the eight-bit id that keys definitions and positions. Slots 256 to 265
// can contribute just a think bubble, and higher ones are dropped.
constexpr std::int32_t kLastMobileSlot = 255;
constexpr std::int32_t kLastBubbleOnlySlot = 265;
// The night level a movie starts at (the live start is 0).
constexpr std::int64_t kOpeningNightLevel = 100;

// `count` must be at least 1, since count - 1 would wrap around at 0. The engine is kept per
// thread, so it is seeded once and needs no lock.
std::size_t randomIndexOf(std::size_t count) {
    static thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(engine);
}

}  // namespace

// Folds the records in file order into one world, so order matters when a slot repeats. The first
// record defines the slot, and a later one replaces that definition only if it brings the slot's
// first position. For example, slot 7 as A without a position, then B at (3,4), then C at (5,6),
// ends as definition B at (5,6) with two warnings posted.
TWGameState MovieFileReader::openingWorld(const std::vector<MovieMobileDefinition>& mobiles,
                                          std::vector<StaticImage> staticImages, NotificationCenter& center,
                                          const TWGameState::RandomIndex& randomIndex) {
    TWGameState::OpeningWorld world;
    world.globalNightLevel = kOpeningNightLevel;
    world.statics = std::move(staticImages);
    std::set<std::string> candidates;
    const auto define = [&](std::uint8_t id, const MovieMobileDefinition& record) {
        // The range is tested before the cast to MobileType, so a bad value ends the load. Records
        // that do not reach define(), such as those above slot 255, are not tested.
        if (record.descType < 0 || record.descType > 3) {
            throw MovieError(MovieError::general{"Unknown mobile type " + std::to_string(record.descType)});
        }
        world.mobileDefinitions.insert_or_assign(
            id, TWGameState::MobileDefinition{static_cast<MobileType>(record.descType), record.name, record.imageId,
                                              record.customColors, TWGameState::newDefinitionTag(0)});
        world.mobileDefinitionsUpdated.insert(id);
    };
    const auto warnDuplicate = [&] {
        center.postEvent(GlobalSidebarError{
            "This movie file contains an unusual situation that this client may not play correctly.  Please share "
            "this movie file with Hobbard. (Two positions for same descriptor slot).",
            std::nullopt});
    };
    for (const auto& record : mobiles) {
        if (record.slot > kLastBubbleOnlySlot) continue;
        if (record.slot > kLastMobileSlot) {
            if (record.bubble && record.bubble->type == BubbleType::think) {
                FrameSpeechBubble bubble = *record.bubble;
                // A slot above 255 has no id to speak for, so the speaker stored in the record is
                // replaced by 0.
                bubble.speaker = 0;
                world.speechBubbles.push_back(std::move(bubble));
            }
            continue;
        }
        const auto id = static_cast<std::uint8_t>(record.slot & 0xFF);
        // A repeated record without a position for a slot that already has one passes silently,
        // and just its bubble is used.
        if (!world.mobileDefinitions.contains(id)) {
            define(id, record);
        } else if (!world.positionedMobiles.contains(id)) {
            warnDuplicate();
            if (record.position) define(id, record);
        } else if (record.position) {
            warnDuplicate();
        }
        if (record.position) {
            world.positionedMobiles[id] = *record.position;
            // A named player at the origin may be the recorder's own character. The set keeps each
            // name once, so two records with the same name still count as one candidate.
            if (record.position->x == 0 && record.position->y == 0 &&
                record.descType == static_cast<std::int32_t>(MobileType::player) && !record.name.empty()) {
                candidates.insert(record.name);
            }
        }
        if (record.bubble) {
            FrameSpeechBubble bubble = *record.bubble;
            bubble.speaker = id;
            world.speechBubbles.push_back(std::move(bubble));
        }
    }
    // With no candidate, playerMobileName keeps its default.
    if (candidates.size() == 1) {
        world.playerMobileName = *candidates.begin();
    } else if (candidates.size() > 1) {
        const std::size_t index = randomIndex ? randomIndex(candidates.size()) : randomIndexOf(candidates.size());
        // The remainder keeps an index from a supplied randomIndex inside the set. With candidates
        // A, B and C, an index of 4 gives 4 % 3 = 1, which is B.
        world.playerMobileName = *std::next(candidates.begin(), static_cast<std::ptrdiff_t>(index % candidates.size()));
    }
    return TWGameState(std::move(world));
}

// Reads frames up to and including the first datagram, collecting the opening records on the way.
// A game-state frame matches none of the branches, so the loop passes over it.
TWGameState MovieFileReader::readInitialGameState(ItemDefinitionSource& itemDefinitions,
                                                  const TWGameState::RandomIndex& randomIndex) {
    // Tested before any frame is read, with an error kind of its own that the load operation
    // passes on as a flag.
    if (header_.frameCount == 0) throw MovieError(MovieError::blankFrameCount{});
    std::vector<MovieMobileDefinition> mobiles;
    std::vector<StaticImage> statics;
    while (true) {
        std::optional<MovieFrame> frame = readFrame();
        if (!frame) throw MovieError(MovieError::general{"Failed to read movie."});
        if (auto* list = frame->getIf<MovieFrame::mobileList>()) {
            // The list can be spread over several frames; appending keeps the file order that
            // openingWorld() depends on.
            mobiles.insert(mobiles.end(), list->mobiles.begin(), list->mobiles.end());
        } else if (auto* images = frame->getIf<MovieFrame::visibleImages>()) {
            statics.insert(statics.end(), images->images.begin(), images->images.end());
        } else if (auto* error = frame->getIf<MovieFrame::error>()) {
            // Rethrowing the stored exception keeps its original type for the caller's handlers.
            error->rethrow();
        } else if (auto* game = frame->getIf<MovieFrame::gameFrame>()) {
            // Moving `statics` inside the loop is fine because this branch returns or throws, so
            // the vector is not used again.
            const TWGameState base = openingWorld(mobiles, std::move(statics), center_, randomIndex);
            const TWGameState first(base, game->udpPacket, game->reliableStream, {},
                                    std::make_shared<MovieLabelConfiguration>(), TWGameState::HoverState{},
                                    itemDefinitions, randomIndex);
            // The step keeps only the bubbles its own frame brings. The opening records hold the
            // bubbles that stood when recording began (the recorder stored them to be shown), so
            // the first state carries them on, as live play showed them, ahead of the frame's own.
            // Only the bubbles: every other field is the step's (the mobiles the opening defined
            // were defined before this frame, so they are not among its updated definitions).
            TWGameState::OpeningWorld bubbles;
            bubbles.speechBubbles = base.speechBubbles();
            return TWGameState::merging(TWGameState(std::move(bubbles)), first);
        }
    }
}
