/*
 * Builds the starting snapshots of the game state, folds two snapshots into one, and describes
 * several of its types as text. Both public constructors leave each shared collection pointing at
 * a real object, and the accessors and the merge rely on that by dereferencing without a check.
 * Merging starts from the newer snapshot and brings back only what the older one would otherwise
 * lose. Collections are shared where possible and never changed in place, because other snapshots
 * may hold them.
 */
#include "Tarnwick/GameState/TWGameState.h"

#include "Platform/Core/FatalError.h"
#include "Platform/Core/Overloaded.h"
#include "Tarnwick/Accounts/CharacterName.h"
#include "Tarnwick/DataFiles/TWImageCache.h"
#include "Tarnwick/GameState/SharedStorage.h"

#include <algorithm>
#include <iterator>

namespace {

using GameStateStorage::emptyShared;

// `older` followed by `newer`; shares whichever side is empty. The very same records on both
// sides (a state folded into a copy of itself) are one frame's, kept once.
template <typename T>
std::shared_ptr<const std::vector<T>> concatenated(const std::shared_ptr<const std::vector<T>>& older,
                                                   const std::shared_ptr<const std::vector<T>>& newer) {
    // This compares the pointers, not the contents: two separate lists that happen to hold equal
    // records are both kept, as two real events.
    if (older->empty() || older == newer) return newer;
    if (newer->empty()) return older;
    std::vector<T> both;
    both.reserve(older->size() + newer->size());
    both.insert(both.end(), older->begin(), older->end());
    both.insert(both.end(), newer->begin(), newer->end());
    return std::make_shared<const std::vector<T>>(std::move(both));
}

std::string describeNames(const NameSet& names) {
    std::string text = "[";
    for (const auto& name : names) {
        // The text is longer than the opening bracket once a name has been written; even an empty
        // name adds its two quotes, so the separator is never missed.
        if (text.size() > 1) text += ", ";
        text += "\"" + name + "\"";
    }
    return text + "]";
}

}  // namespace

std::string describe(SidebarMessage::MessageType type) {
    switch (type) {
    case SidebarMessage::MessageType::normal: return "normal";
    case SidebarMessage::MessageType::clanning: return "clanning";
    case SidebarMessage::MessageType::sharing: return "sharing";
    case SidebarMessage::MessageType::announcement: return "announcement";
    case SidebarMessage::MessageType::fallen: return "fallen";
    case SidebarMessage::MessageType::logOnly: return "logOnly";
    }
    // Reached only by a value outside the enumerators. With no default case in the switch,
    // compilers can warn when a new enumerator is not handled.
    return "unknown";
}

const NameSet& OnlineList::latest() const {
    // The explicit return type matters: without it the lambda would return a copy of the set, and
    // the caller would get a reference to a destroyed temporary. The reference is valid as long as
    // this list lives and its value is not replaced.
    return std::visit([](const auto& list) -> const NameSet& { return list.latest; }, value);
}

std::string describe(const OnlineList& list) {
    return std::visit(
        Overloaded{
            [](const OnlineList::Loaded& loaded) { return "loaded(" + describeNames(loaded.latest) + ")"; },
            [](const OnlineList::MidRefresh& mid) {
                // The order is the last complete list, the names received so far, then the anchor.
                // A missing anchor prints as nil without quotes, so it cannot be confused with a
                // player of that name.
                return "midRefresh(" + describeNames(mid.latest) + ", " + describeNames(mid.loaded) + ", " +
                       (mid.anchor ? "\"" + *mid.anchor + "\"" : std::string("nil")) + ")";
            },
        },
        list.value);
}

std::string describe(const TWGameState::NameTagVisibility& visibility) {
    using V = TWGameState::NameTagVisibility;
    // The visitor needs a lambda for each alternative; adding a case to the variant without one
    // here fails to compile.
    return std::visit(Overloaded{
                          [](const V::Visible& v) { return "visible(" + std::to_string(v.untilFrame) + ")"; },
                          [](const V::Hidden&) { return std::string("hidden"); },
                          [](const V::Visible25&) { return std::string("visible25"); },
                          [](const V::Visible50&) { return std::string("visible50"); },
                          [](const V::Visible75&) { return std::string("visible75"); },
                      },
                      visibility.value);
}

std::string describe(const TWGameState::HoverState& hoverState) {
    using H = TWGameState::HoverState;
    return std::visit(Overloaded{
                          [](const H::Hovering& h) {
                              return "hovering(" + std::to_string(h.mobileId) + ", " + std::to_string(h.startFrame) +
                                     ")";
                          },
                          [](const H::NotHovering&) { return std::string("notHovering"); },
                      },
                      hoverState.value);
}

ImageCacheItemDefinitions::ImageCacheItemDefinitions(std::shared_ptr<TWImageCache> cache) : cache_(std::move(cache)) {
    // Checked once here because itemDefinition dereferences the cache without looking.
    if (!cache_) fatalError("ImageCacheItemDefinitions needs an image cache");
}

ItemDefinition ImageCacheItemDefinitions::itemDefinition(std::uint32_t id) { return cache_->itemDefinition(id); }

// The shared pointers start out null, so each one must be set here; a collection added to the
// class needs its line too. The plain fields take their starting values from the initialisers in
// the class.
TWGameState::TWGameState(OnlineList onlineList) {
    mobileDefinitions_ = emptyShared<MobileDefinitionMap>();
    mobileDefinitionsUpdated_ = emptyShared<std::set<std::uint8_t>>();
    positionedMobiles_ = emptyShared<MobilePositionMap>();
    statics_ = emptyShared<std::vector<StaticImage>>();
    sounds_ = emptyShared<std::vector<std::uint16_t>>();
    speechBubbles_ = emptyShared<std::vector<FrameSpeechBubble>>();
    messages_ = emptyShared<std::vector<SidebarMessage>>();
    incomingShares_ = emptyShared<NameSet>();
    outgoingShares_ = emptyShared<NameSet>();
    // The online list gets its own object, since it is a variant that may arrive already filled
    // and not a plain container with one common empty instance.
    online_ = std::make_shared<const OnlineList>(std::move(onlineList));
    fallen_ = emptyShared<FallenMap>();
    characterDatabaseUpdates_ = emptyShared<std::vector<CharacterDataUpdate>>();
    musicCommands_ = emptyShared<std::vector<SongCommand>>();
}

// Delegates first, so the collections that the opening world does not carry, such as sounds,
// messages and shares, are already valid and empty. The assignments below then replace only what
// the world records.
TWGameState::TWGameState(OpeningWorld world) : TWGameState(OnlineList(OnlineList::Loaded{})) {
    mobileDefinitions_ = std::make_shared<const MobileDefinitionMap>(std::move(world.mobileDefinitions));
    mobileDefinitionsUpdated_ =
        std::make_shared<const std::set<std::uint8_t>>(std::move(world.mobileDefinitionsUpdated));
    positionedMobiles_ = std::make_shared<const MobilePositionMap>(std::move(world.positionedMobiles));
    playerMobileName_ = std::move(world.playerMobileName);
    statics_ = std::make_shared<const std::vector<StaticImage>>(std::move(world.statics));
    speechBubbles_ = std::make_shared<const std::vector<FrameSpeechBubble>>(std::move(world.speechBubbles));
    globalNightLevel_ = world.globalNightLevel;
}

TWGameState TWGameState::merging(const TWGameState& older, const TWGameState& newer) {
    // Copying the newer snapshot makes its positions, bars, inventory and lighting win. The copy
    // is cheap, as the large collections are only shared.
    TWGameState merged = newer;
    if (!older.mobileDefinitionsUpdated_->empty()) {
        if (newer.mobileDefinitionsUpdated_->empty()) {
            merged.mobileDefinitionsUpdated_ = older.mobileDefinitionsUpdated_;
        } else {
            // The union is built in a copy because the newer snapshot's set is shared and const.
            // For example, older {3, 7} and newer {7, 9} give {3, 7, 9}. When the older set is
            // empty, the copy made above already holds the right one.
            auto both = *newer.mobileDefinitionsUpdated_;
            both.insert(older.mobileDefinitionsUpdated_->begin(), older.mobileDefinitionsUpdated_->end());
            merged.mobileDefinitionsUpdated_ = std::make_shared<const std::set<std::uint8_t>>(std::move(both));
        }
    }
    // These lists hold events of a single frame, so taking only the newer ones would drop sounds,
    // messages or music commands that were never handled. Older entries go first to keep the order
    // in which they arrived.
    merged.sounds_ = concatenated(older.sounds_, newer.sounds_);
    merged.speechBubbles_ = concatenated(older.speechBubbles_, newer.speechBubbles_);
    merged.messages_ = concatenated(older.messages_, newer.messages_);
    merged.characterDatabaseUpdates_ = concatenated(older.characterDatabaseUpdates_, newer.characterDatabaseUpdates_);
    merged.musicCommands_ = concatenated(older.musicCommands_, newer.musicCommands_);
    // An interruption is a one-time event as well, so it must survive if either frame carried it.
    merged.interruptedMacros_ = older.interruptedMacros_ || newer.interruptedMacros_;
    return merged;
}

std::optional<std::string> TWGameState::matchPlayerName(std::string_view typedName) const {
    // During a refresh this is still the last complete list, so a name is not missed merely
    // because its page has yet to arrive.
    const NameSet& online = online_->latest();
    // The leading :: is needed: inside the class the member of the same name hides the free
    // function. The names are passed in the set's sorted order.
    return ::matchPlayerName(std::vector<std::string>(online.begin(), online.end()), typedName);
}
