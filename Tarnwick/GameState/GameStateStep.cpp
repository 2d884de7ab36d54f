// The per-frame step: the snapshot after one received frame, built from the previous snapshot,
// the frame and the text the frame completed. Collections that come through a frame unchanged are
// shared with the previous snapshot; only what changed is copied.

#include "Tarnwick/GameState/TWGameState.h"

#include "Tarnwick/GameState/CharacterDatabaseMessageProcessor.h"
#include "Tarnwick/GameState/MessageProcessor.h"
#include "Tarnwick/GameState/MusicMessageProcessor.h"
#include "Tarnwick/GameState/NameBounds.h"
#include "Tarnwick/GameState/PlayerListMessageProcessor.h"
#include "Tarnwick/GameState/ServerTextInterpreters.h"
#include "Tarnwick/GameState/SharedStorage.h"
#include "Tarnwick/GameState/TaggedServerMessage.h"

#include <algorithm>
#include <array>
#include <limits>
#include <random>

namespace {

using Visibility = TWGameState::NameTagVisibility;
using HoverState = TWGameState::HoverState;
using MobileDefinitionMap = TWGameState::MobileDefinitionMap;
using MobilePositionMap = TWGameState::MobilePositionMap;

// How long a newly defined mobile's name tag shows, and how long hovering keeps it up.
constexpr std::uint32_t newDefinitionTagFrames = 40;
constexpr std::uint32_t hoverTagFrames = 8;
// Hover delays before a tag shows: a moment for others, much longer for one's own mobile (whose
// name the player knows).
constexpr std::uint32_t otherHoverDelay = 3;
constexpr std::uint32_t ownHoverDelay = 301;
// A fallen entry of a player seen standing goes once it is older than this.
constexpr std::uint32_t fallenEntryGraceFrames = 8;

// Frame numbers near the 32-bit limit must not wrap a tag's end back to the start.
std::uint32_t saturatingAdd(std::uint32_t frame, std::uint32_t frames) {
    // Compares against the limit minus `frames`, because the sum itself could already have
    // wrapped. Frame 4294967290 plus 40 exceeds the limit and gives 4294967295.
    return frame > std::numeric_limits<std::uint32_t>::max() - frames ? std::numeric_limits<std::uint32_t>::max()
                                                                      : frame + frames;
}

// Frames from `earlier` to `now`; 0 when `earlier` lies ahead (frame numbers went backwards).
std::uint32_t framesSince(std::uint32_t earlier, std::uint32_t now) { return now >= earlier ? now - earlier : 0; }

// Puts the tag at full visibility from any state, including halfway through fading. The later end
// wins, so hovering never shortens a new mobile's tag: one lasting until 140 keeps 140 when
// hovered at frame 110 (110 + 8 = 118) and gets 143 when hovered at frame 135.
Visibility shown(const Visibility& current, std::uint32_t frame) {
    const std::uint32_t until = saturatingAdd(frame, hoverTagFrames);
    if (const auto* visible = current.getIf<Visibility::Visible>()) {
        return Visibility::Visible{std::max(visible->untilFrame, until)};
    }
    return Visibility::Visible{until};
}

// Moves the tag at most one step per snapshot. A tag visible until 140 is still full at frame 140,
// then with consecutive frames goes to 75 at 141, 50 at 142, 25 at 143 and hidden at 144. The
// steps count snapshots, not frame numbers, so a gap in the numbers does not skip any.
Visibility faded(const Visibility& current, std::uint32_t frame) {
    if (const auto* visible = current.getIf<Visibility::Visible>()) {
        if (visible->untilFrame >= frame) return current;
        return Visibility::Visible75{};
    }
    if (current.is<Visibility::Visible75>()) return Visibility::Visible50{};
    if (current.is<Visibility::Visible50>()) return Visibility::Visible25{};
    return Visibility::Hidden{};
}

// Decides between fading, holding and showing a tag. While the pointer rests on the mobile but the
// delay has not passed, the tag is held as it is, so a half-faded tag stops fading. With another
// player's mobile hovered since frame 200, frames 200 to 202 hold the tag and frame 203 shows it
// until 211.
Visibility nextVisibility(std::uint8_t id, const TWGameState::MobileDefinition& definition,
                          const std::string& playerMobileName, const HoverState& hoverState, std::uint32_t frame) {
    const auto* hovering = hoverState.getIf<HoverState::Hovering>();
    if (!hovering || hovering->mobileId != id) return faded(definition.nameTagVisibility, frame);
    const std::uint32_t delay = definition.name == playerMobileName ? ownHoverDelay : otherHoverDelay;
    if (framesSince(hovering->startFrame, frame) < delay) return definition.nameTagVisibility;
    return shown(definition.nameTagVisibility, frame);
}

// The carried definitions with their tags one step on, then this frame's definitions. Shares the
// previous map when nothing in it changes.
std::shared_ptr<const MobileDefinitionMap> nextDefinitions(const std::shared_ptr<const MobileDefinitionMap>& previous,
                                                           const std::string& playerMobileName, const UdpFrame& frame,
                                                           const HoverState& hoverState) {
    const std::uint32_t f = frame.frameNumber;
    // Stays null until something differs; a null pointer at the end means the previous map can be
    // shared. The loop below walks `previous` while edits go to the copy, so its iterators stay
    // valid.
    std::shared_ptr<MobileDefinitionMap> changed;
    const auto* hovering = hoverState.getIf<HoverState::Hovering>();
    for (const auto& [id, definition] : *previous) {
        // A hidden tag stays hidden unless the pointer rests on its mobile.
        if (definition.nameTagVisibility.is<Visibility::Hidden>() && (!hovering || hovering->mobileId != id)) continue;
        Visibility next = nextVisibility(id, definition, playerMobileName, hoverState, f);
        // A tag still inside its time compares equal here, so frames in which no tag moves cause
        // no copy.
        if (next == definition.nameTagVisibility) continue;
        if (!changed) changed = std::make_shared<MobileDefinitionMap>(*previous);
        (*changed)[id].nameTagVisibility = std::move(next);
    }
    // New definitions need a writable map even when no tag has changed; the loop below
    // dereferences `changed` without a check.
    if (!frame.mobileDefinitions.empty() && !changed) changed = std::make_shared<MobileDefinitionMap>(*previous);
    for (const auto& definition : frame.mobileDefinitions) {
        // Replaces the whole entry, so a mobile defined again gets a fresh tag and loses the step
        // computed above. If one frame defines an id twice, the later definition stays.
        changed->insert_or_assign(
            definition.mobileId, TWGameState::MobileDefinition{definition.charType, definition.name, definition.imageId,
                                                               definition.colors, TWGameState::newDefinitionTag(f)});
    }
    if (!changed) return previous;
    return changed;
}

// `count` must be at least 1, since `count - 1` would wrap for 0. The caller gets here only with
// two or more candidates. The engine is per thread, so threads share no generator state and each
// seeds its own once.
std::size_t defaultRandomIndex(std::size_t count) {
    thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(engine);
}

// The player's own mobile is the one the server centres on the origin. Several player mobiles can
// stand there; keep the one chosen before while it is among them.
std::string playerName(const std::string& previousName, const MobileDefinitionMap& definitions,
                       const MobilePositionMap& positions, const TWGameState::RandomIndex& randomIndex) {
    // Points at names inside `definitions`, which is not changed during the call, so no name is
    // copied until one is chosen.
    std::vector<const std::string*> candidates;
    for (const auto& [id, position] : positions) {
        if (position.x != 0 || position.y != 0) continue;
        const auto definition = definitions.find(id);
        if (definition == definitions.end() || definition->second.charType != MobileType::player ||
            definition->second.name.empty()) {
            continue;
        }
        // Returning at once keeps the choice stable from frame to frame; otherwise two players
        // sharing the origin would be drawn between anew each time.
        if (definition->second.name == previousName) return previousName;
        candidates.push_back(&definition->second.name);
    }
    // With nobody suitable at the origin the name becomes empty; the previous name is not carried
    // on.
    if (candidates.empty()) return {};
    if (candidates.size() == 1) return *candidates.front();
    // The supplied source may be unset, in which case the default generator is used. The modulo
    // below keeps any index it returns in range: 7 with three candidates picks index 1.
    std::size_t index = randomIndex ? randomIndex(candidates.size()) : defaultRandomIndex(candidates.size());
    return *candidates[index % candidates.size()];
}

// Reads the pose from the tag bits above the lowest four. A tag of 0x45 gives pose 4 and counts
// whatever the frame is; a tag of 0x83 gives pose 8 and counts only if the low six bits of the
// frame equal 32, as they do for 0x60.
bool looksFallen(const FrameMobilePosition& position) {
    const unsigned pose = position.tag >> 4;
    return pose == 4 || (pose >= 8 && (position.frame & 0x3F) == 32);
}

// fallenFromPoses, sharing `fallen` when no entry changes.
std::shared_ptr<const FallenMap> applyPoses(std::uint32_t frameNumber, const std::shared_ptr<const FallenMap>& fallen,
                                            const MobileDefinitionMap& definitions,
                                            const MobilePositionMap& positions) {
    if (definitions.empty()) return fallen;
    std::shared_ptr<FallenMap> changed;
    // Copies the map at the first edit and returns that same copy for later ones. The caller's map
    // is never written to, because earlier snapshots may still share it.
    const auto edit = [&]() -> FallenMap& {
        if (!changed) changed = std::make_shared<FallenMap>(*fallen);
        return *changed;
    };
    for (const auto& [id, position] : positions) {
        const auto definition = definitions.find(id);
        if (definition == definitions.end() || definition->second.charType != MobileType::player ||
            definition->second.name.empty()) {
            continue;
        }
        const std::string& name = definition->second.name;
        // Reads the copy once there is one, so entries added earlier in this loop count towards
        // the bounds check.
        const FallenMap& current = changed ? *changed : *fallen;
        const auto entry = current.find(name);
        if (looksFallen(position)) {
            // Within the list's bounds (NameBounds.h), like the fallen lines' entries.
            FallenState state{std::nullopt, std::nullopt, frameNumber};
            // Only a missing entry is added. An existing one keeps its details and its frame
            // number, so a player who stays down does not have the entry renewed, and a pose,
            // which knows no details, cannot blank out those from a text line.
            if (entry == current.end() && fallenFitsBounds(current, name, state)) edit()[name] = std::move(state);
        } else if (entry != current.end()) {
            // An entry written after this frame (frame numbers went backwards) cannot be aged; the
            // player is seen standing, so it goes.
            const std::uint32_t written = entry->second.frameNumber;
            // An entry written at frame 100 survives a standing pose at 108, since 8 is not more
            // than 8, and goes at 109. The first test also keeps the unsigned subtraction from
            // wrapping. Erasing goes by name because `entry` may belong to the shared map, not to
            // the copy that `edit` returns.
            if (written > frameNumber || frameNumber - written > fallenEntryGraceFrames) edit().erase(name);
        }
    }
    if (!changed) return fallen;
    return changed;
}

// restrictFallen, sharing `fallen` when every entry stays.
std::shared_ptr<const FallenMap> restrictToOnline(const std::shared_ptr<const FallenMap>& fallen,
                                                  const NameSet& online) {
    // An empty list filters nothing instead of removing everybody.
    if (online.empty()) return fallen;
    const auto isOnline = [&](const auto& entry) { return online.count(entry.first) != 0; };
    // Checked first so that the usual case, with nothing to remove, allocates no new map.
    if (std::all_of(fallen->begin(), fallen->end(), isOnline)) return fallen;
    auto kept = std::make_shared<FallenMap>();
    for (const auto& entry : *fallen) {
        if (isOnline(entry)) kept->insert(entry);
    }
    return kept;
}

// `names` narrowed to a non-empty online list.
NameSet onlyOnline(NameSet names, const NameSet& online) {
    if (online.empty()) return names;
    std::erase_if(names, [&](const std::string& name) { return online.count(name) == 0; });
    return names;
}

using GameStateStorage::shared;
using GameStateStorage::sharedIfEqual;

// The first `toRetainFromPrevious` previous statics (no more than there are), then the frame's.
std::shared_ptr<const std::vector<StaticImage>> nextStatics(
    const std::shared_ptr<const std::vector<StaticImage>>& previous, const StaticImages& frameStatics) {
    // Clamped because the count comes from the frame and the range copied below must stay inside
    // `previous`. With ten previous statics, four retained and three new, the result has seven.
    const std::size_t retained = std::min<std::size_t>(frameStatics.toRetainFromPrevious, previous->size());
    // Shares the old list only if all of it stays and nothing is added. A frame that retains 0 and
    // brings no images empties a non-empty list.
    if (retained == previous->size() && frameStatics.images.empty()) return previous;
    std::vector<StaticImage> statics;
    statics.reserve(retained + frameStatics.images.size());
    statics.insert(statics.end(), previous->begin(), previous->begin() + std::ptrdiff_t(retained));
    statics.insert(statics.end(), frameStatics.images.begin(), frameStatics.images.end());
    return shared(std::move(statics));
}

}  // namespace

// A mobile defined at frame 100 gets a tag that is full until 140, and `faded` takes the first
// step down after that.
TWGameState::NameTagVisibility TWGameState::newDefinitionTag(std::uint32_t frameNumber) {
    return Visibility::Visible{saturatingAdd(frameNumber, newDefinitionTagFrames)};
}

// Offers the line to the processors in order and stops at the first that returns a value. An empty
// list is also an answer: it hides the line from the sidebar and from the processors after it. A
// line nobody claims is shown exactly as received, tags included.
std::vector<SidebarMessage> TWGameState::interpret(const std::string& line,
                                                   std::span<MessageProcessor* const> processors) {
    const TaggedServerMessage message(line);
    for (MessageProcessor* processor : processors) {
        if (auto answer = processor->consume(message)) return std::move(*answer);
    }
    return {SidebarMessage{line, SidebarMessage::MessageType::normal, false}};
}

// Wraps a copy of the map so that the same pose rules serve callers holding plain values; the
// frame step calls `applyPoses` directly to keep its sharing.
FallenMap TWGameState::fallenFromPoses(std::uint32_t frameNumber, const FallenMap& fallen,
                                       const MobileDefinitionMap& definitions, const MobilePositionMap& positions) {
    return *applyPoses(frameNumber, std::make_shared<const FallenMap>(fallen), definitions, positions);
}

// Narrows to the latest online names. As in `restrictToOnline`, an empty list leaves every entry
// in place.
FallenMap TWGameState::restrictFallen(const FallenMap& fallen, const OnlineList& online) {
    return *restrictToOnline(std::make_shared<const FallenMap>(fallen), online.latest());
}

// Begins as a copy of `previous`, so every member not assigned below carries over; this is how the
// online list, shares and lighting last through frames without text. The order of steps matters:
// tags read the new hover state, the player's name reads the new definitions and positions, and
// the shares and fallen entries read the new online list.
TWGameState::TWGameState(const TWGameState& previous, const UdpFrame& frame,
                         const std::vector<TextSegment>& reliableFrames,
                         const std::vector<std::string>& serverMessagesToInject,
                         const std::shared_ptr<const LabelConfigurationProtocol>& labels, HoverState hoverState,
                         ItemDefinitionSource& itemDefinitions, const RandomIndex& randomIndex)
    : TWGameState(previous) {
    const std::uint32_t f = frame.frameNumber;

    // The inventory is the only part that can fail; apply it first so a failure builds nothing.
    for (const auto& segment : reliableFrames) {
        // Each packet works on the result of the one before, so an item added by one packet can be
        // equipped by the next in the same frame.
        for (const auto& packet : segment.inventory) inventory_ = inventory_.updateOnce(packet, itemDefinitions);
    }

    // Set before the definitions step, which reads the member; the parameter is moved from after
    // this line.
    hoverState_ = std::move(hoverState);

    // Uses the previous player name to pick the hover delay, because this frame's name is worked
    // out from the map being built here.
    mobileDefinitions_ = nextDefinitions(previous.mobileDefinitions_, previous.playerMobileName_, frame, hoverState_);
    // Lists the ids this frame defined, even when a definition repeats what was known. Tags that
    // merely faded are not included.
    std::set<std::uint8_t> updated;
    for (const auto& definition : frame.mobileDefinitions) updated.insert(definition.mobileId);
    mobileDefinitionsUpdated_ = shared(std::move(updated));
    // Kept from the previous snapshot when the frame's positions equal its own.
    if (!(*previous.positionedMobiles_ == frame.mobilePositions))
        positionedMobiles_ = std::make_shared<const MobilePositionMap>(frame.mobilePositions);
    // Reads the new maps, so a mobile defined and placed by this very frame can already become the
    // player's own.
    playerMobileName_ = playerName(previous.playerMobileName_, *mobileDefinitions_, *positionedMobiles_, randomIndex);

    // These members describe one frame only. They are emptied here because the copy from
    // `previous` would otherwise deliver the same sounds, messages and updates a second time.
    if (reliableFrames.empty()) {
        sounds_ = GameStateStorage::emptyShared<std::vector<std::uint16_t>>();
        speechBubbles_ = GameStateStorage::emptyShared<std::vector<FrameSpeechBubble>>();
        messages_ = GameStateStorage::emptyShared<std::vector<SidebarMessage>>();
        characterDatabaseUpdates_ = GameStateStorage::emptyShared<std::vector<CharacterDataUpdate>>();
        musicCommands_ = GameStateStorage::emptyShared<std::vector<SongCommand>>();
        interruptedMacros_ = false;
        fallen_ = applyPoses(f, previous.fallen_, *mobileDefinitions_, *positionedMobiles_);
    } else {
        // The processors live for this one frame. Those that track lasting state start from the
        // previous snapshot's values, change their own copy line by line, and are read back after
        // the last line.
        ShareMessageProcessor shares(labels, *previous.incomingShares_, *previous.outgoingShares_);
        MacroInterruptMessageProcessor macroInterrupt;
        LightingCommandMessageProcessor lighting(previous.globalNightLevel_, previous.shadowAngle_, previous.cloudy_);
        PlayerListMessageProcessor players(*previous.online_, labels);
        FallenListMessageProcessor fallen(*previous.fallen_, f, labels);
        CharacterDatabaseMessageProcessor characters(labels);
        MusicMessageProcessor music;
        AprilFoolsMessageProcessor aprilFools;
        // Order decides who gets a line, since `interpret` stops at the first answer. The pointers
        // refer to the locals above, which outlive every call of `run`.
        const std::array<MessageProcessor*, 9> chain{
            &shares,  &macroInterrupt, &lighting,
            &players, &fallen,         &characters,
            &music,   &aprilFools,     &UninterestingMessageProcessor::shared()};

        std::vector<std::uint16_t> sounds;
        std::vector<FrameSpeechBubble> bubbles;
        std::vector<SidebarMessage> messages;
        for (const auto& segment : reliableFrames) {
            bubbles.insert(bubbles.end(), segment.bubbles.begin(), segment.bubbles.end());
            for (const auto& sound : segment.sounds) sounds.push_back(sound.soundId);
        }
        // A line may yield no message, one or several; they are appended in the order the lines
        // ran, which is the order of the sidebar.
        const auto run = [&](const std::string& line) {
            auto answer = interpret(line, chain);
            messages.insert(messages.end(), std::make_move_iterator(answer.begin()),
                            std::make_move_iterator(answer.end()));
        };
        for (const auto& segment : reliableFrames) {
            for (const auto& line : segment.messages) run(line);
        }
        // Injected lines go through the same processors after the received ones, so they see the
        // state those left behind.
        for (const auto& line : serverMessagesToInject) run(line);

        sounds_ = shared(std::move(sounds));
        speechBubbles_ = shared(std::move(bubbles));
        messages_ = shared(std::move(messages));
        interruptedMacros_ = macroInterrupt.isTriggered;

        // Must come before the shares and the fallen list, which are narrowed to these names. The
        // processors' results are moved out from here on, so no line may be run after this point.
        online_ = sharedIfEqual(previous.online_, std::move(players.list));
        const NameSet& online = online_->latest();
        // A share whose player is no longer online is dropped, unless the online list is empty.
        incomingShares_ = sharedIfEqual(previous.incomingShares_, onlyOnline(std::move(shares.incomingShares), online));
        outgoingShares_ = sharedIfEqual(previous.outgoingShares_, onlyOnline(std::move(shares.outgoingShares), online));
        characterDatabaseUpdates_ = shared(std::move(characters.readCharacters));
        globalNightLevel_ = lighting.globalNightLevel;
        shadowAngle_ = lighting.shadowAngle;
        cloudy_ = lighting.cloudy;
        const auto fallenFromText = sharedIfEqual(previous.fallen_, std::move(fallen.list));
        // Poses are applied after the text, so an entry made from a line is found and kept instead
        // of a bare one being added. The online filter comes last and thereby also covers entries
        // the poses have just added.
        fallen_ = restrictToOnline(applyPoses(f, fallenFromText, *mobileDefinitions_, *positionedMobiles_), online);
        musicCommands_ = shared(std::move(music.commands));
        // Advances with the angle assigned a few lines above, and only on frames that bring text;
        // otherwise the sequence stays where it was.
        lightSequence_ = previous.lightSequence_.advance(shadowAngle_);
        // Without a value no line switched the setting this frame, and the copied one stays.
        if (aprilFools.activated) flipSpeechBubbles_ = *aprilFools.activated;
    }

    // From here on the values come from the frame itself and are taken over with or without text.
    frameNumber_ = f;
    health_ = frame.health;
    spirit_ = frame.spirit;
    balance_ = frame.balance;
    statics_ = nextStatics(previous.statics_, frame.staticImages);
    lightingByte_ = frame.lighting;
}
