#pragma once
// The game world after one received server frame, as an immutable snapshot.
//
// Every frame builds a new TWGameState from the previous one (the step constructor below, in
// GameStateStep.cpp); nothing changes a snapshot afterwards, so snapshots pass between the main
// queue, a renderer's queue and movie playback without locks. The large collections are held as
// std::shared_ptr<const T>: a snapshot that takes a collection over unchanged shares the previous
// snapshot's storage instead of copying it. Accessors hand out const references into that shared
// storage, valid as long as any snapshot holding it lives.

#include "Platform/Logging/Logging.h"
#include "TWProtocolLib/TextSegment.h"
#include "TWProtocolLib/UdpFrame.h"
#include "Tarnwick/Accounts/CharacterData.h"
#include "Tarnwick/DataFiles/TWImageFile.h"
#include "Tarnwick/GameState/ByteKeyedMap.h"
#include "Tarnwick/GameState/LightSequence.h"
#include "Tarnwick/GameState/SongCommand.h"
#include "datautils/FlatByteKeyedMap.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

class LabelConfigurationProtocol;
class MessageProcessor;
class TWImageCache;

// Character names, as the server writes them.
using NameSet = std::set<std::string>;

// One line for the sidebar and the session log.
struct SidebarMessage {
    enum class MessageType { normal, clanning, sharing, announcement, fallen, logOnly };

    std::string message;
    MessageType type = MessageType::normal;
    // Set by the message processors when the line concerns labelled friends; the session log takes
    // it over. (`friend` is a C++ keyword, hence the name.)
    bool isFriend = false;

    bool operator==(const SidebarMessage&) const = default;
};
std::string describe(SidebarMessage::MessageType type);

// The players online. Every reader uses `latest()`.
struct OnlineList {
    // A complete list.
    struct Loaded {
        NameSet latest;
        bool operator==(const Loaded&) const = default;
    };
    // A new list is being received: `latest` is still the last complete list, `loaded` collects the
    // names received so far and `anchor` is the last name of the latest page, when there is one.
    struct MidRefresh {
        NameSet latest;
        NameSet loaded;
        std::optional<std::string> anchor;
        bool operator==(const MidRefresh&) const = default;
    };
    using Case = std::variant<Loaded, MidRefresh>;

    Case value = Loaded{};

    OnlineList() = default;
    template <typename C>
    requires std::is_constructible_v<Case, C&&> OnlineList(C&& c) : value(std::forward<C>(c)) {}

    const NameSet& latest() const;
    template <typename C> bool is() const noexcept { return std::holds_alternative<C>(value); }
    template <typename C> const C* getIf() const noexcept { return std::get_if<C>(&value); }

    bool operator==(const OnlineList&) const = default;
};

// A fallen player's record. Both texts are absent for an entry made only because the player's
// mobile was seen lying.
struct FallenState {
    std::optional<std::string> fallenAt;
    std::optional<std::string> fallenTo;
    // The frame at which the entry was last written.
    std::uint32_t frameNumber = 0;

    bool operator==(const FallenState&) const = default;
};
using FallenMap = std::map<std::string, FallenState>;

// Where item names, body slots, flags and pictures come from (the image data file's "CIm4"
// records, through the shared image cache). Called synchronously while a frame is built; throws
// when the definition cannot be read, which fails the whole frame.
class ItemDefinitionSource {
public:
    virtual ~ItemDefinitionSource() = default;
    virtual ItemDefinition itemDefinition(std::uint32_t id) = 0;
};

// The image cache as an item-definition source.
class ImageCacheItemDefinitions final : public ItemDefinitionSource {
public:
    explicit ImageCacheItemDefinitions(std::shared_ptr<TWImageCache> cache);
    ItemDefinition itemDefinition(std::uint32_t id) override;

private:
    std::shared_ptr<TWImageCache> cache_;
};

class TWGameState {
public:
    // How a mobile's name tag is shown now. After a `Visible` period the tag fades through
    // `Visible75`, `Visible50` and `Visible25` to `Hidden`, one step per snapshot.
    struct NameTagVisibility {
        // Shown in full at least up to and including `untilFrame`.
        struct Visible {
            std::uint32_t untilFrame = 0;
            bool operator==(const Visible&) const = default;
        };
        struct Hidden {
            bool operator==(const Hidden&) const = default;
        };
        struct Visible25 {
            bool operator==(const Visible25&) const = default;
        };
        struct Visible50 {
            bool operator==(const Visible50&) const = default;
        };
        struct Visible75 {
            bool operator==(const Visible75&) const = default;
        };
        using Case = std::variant<Visible, Hidden, Visible25, Visible50, Visible75>;

        Case value = Hidden{};

        NameTagVisibility() = default;
        template <typename C>
        requires std::is_constructible_v<Case, C&&> NameTagVisibility(C&& c) : value(std::forward<C>(c)) {}

        template <typename C> bool is() const noexcept { return std::holds_alternative<C>(value); }
        template <typename C> const C* getIf() const noexcept { return std::get_if<C>(&value); }

        bool operator==(const NameTagVisibility&) const = default;
    };

    // What the game state knows of one mobile.
    struct MobileDefinition {
        MobileType charType = MobileType::unknown;
        std::string name;
        std::uint32_t imageId = 0;
        std::vector<std::uint8_t> imageColors;
        NameTagVisibility nameTagVisibility;

        bool operator==(const MobileDefinition&) const = default;
    };
    // Copies share their entries (ByteKeyedMap.h): a frame that defines a few mobiles copies only
    // what it replaces.
    using MobileDefinitionMap = ByteKeyedMap<MobileDefinition>;
    // One frame's positions, copied from every frame: one sorted array (FlatByteKeyedMap.h).
    using MobilePositionMap = FlatByteKeyedMap<FrameMobilePosition>;

    // Where the pointer rests; kept by the game view and read before each frame.
    struct HoverState {
        // Over `mobileId` since the frame numbered `startFrame`.
        struct Hovering {
            std::uint8_t mobileId = 0;
            std::uint32_t startFrame = 0;
            bool operator==(const Hovering&) const = default;
        };
        struct NotHovering {
            bool operator==(const NotHovering&) const = default;
        };
        using Case = std::variant<Hovering, NotHovering>;

        Case value = NotHovering{};

        HoverState() = default;
        template <typename C>
        requires std::is_constructible_v<Case, C&&> HoverState(C&& c) : value(std::forward<C>(c)) {}

        template <typename C> bool is() const noexcept { return std::holds_alternative<C>(value); }
        template <typename C> const C* getIf() const noexcept { return std::get_if<C>(&value); }

        bool operator==(const HoverState&) const = default;
    };

    // The player's inventory: a value; every applied packet gives a new one (Inventory.cpp).
    class Inventory {
    public:
        struct Item {
            std::uint16_t itemId = 0;
            // Index among the inventory's items with the same `itemId` (0 for the first).
            std::int64_t sequence = 0;
            ItemSlot slot = ItemSlot::invalid;
            bool equipped = false;
            std::string itemName;
            std::optional<std::string> itemCustomName;
            std::uint32_t flags = 0;
            std::uint32_t imageA = 0;
            std::uint32_t imageB = 0;
            std::uint32_t imageC = 0;

            bool operator==(const Item&) const = default;
        };

        // More items than this are never held: adds beyond it are logged and dropped, a refresh is
        // cut to it. Keeps a misbehaving server from growing every later snapshot without bound.
        static constexpr std::size_t maxItemCount = 4096;

        // Empty, with a new "game.state" logger.
        Inventory();
        // `TWGameState.Inventory.init(_:)`: the items of a refresh packet; any other packet gives an
        // empty inventory and an error log. Throws what the definition lookup throws.
        static Inventory fromPacket(const InventoryPacket& packet, ItemDefinitionSource& definitions);

        // The inventory after `packet`; this one is left as it was. Throws only what the
        // definition lookup throws; every other problem is logged and changes nothing.
        Inventory updateOnce(const InventoryPacket& packet, ItemDefinitionSource& definitions) const;

        const std::vector<Item>& items() const { return *items_; }
        const Logger& logger() const { return *logger_; }

        bool operator==(const Inventory& other) const { return items() == other.items(); }

    private:
        Inventory(std::shared_ptr<const Logger> logger, std::shared_ptr<const std::vector<Item>> items)
            : logger_(std::move(logger)), items_(std::move(items)) {}
        Inventory withItems(std::vector<Item> items) const;

        std::shared_ptr<const Logger> logger_;
        std::shared_ptr<const std::vector<Item>> items_;
    };

    // Picks an index in 0 ..< count (count ≥ 2) for the player's mobile when several candidates
    // stand at the origin. Tests inject a fixed choice; the default is a seeded random engine.
    using RandomIndex = std::function<std::size_t(std::size_t count)>;

    // The first snapshot of a live session: frame 0, full bars, everything empty, shadow angle -1,
    // light sequence `day`, not hovering, the given online list.
    explicit TWGameState(OnlineList onlineList);

    // A world given whole, as a movie's opening snapshot records it; every other field as in
    // TWGameState(OnlineList(OnlineList::Loaded{})).
    struct OpeningWorld {
        MobileDefinitionMap mobileDefinitions;
        std::set<std::uint8_t> mobileDefinitionsUpdated;
        MobilePositionMap positionedMobiles;
        std::string playerMobileName;
        std::vector<StaticImage> statics;
        std::vector<FrameSpeechBubble> speechBubbles;
        std::int64_t globalNightLevel = 0;
    };
    explicit TWGameState(OpeningWorld world);
    // How the name tag of a mobile defined in the frame numbered `frameNumber` starts out.
    static NameTagVisibility newDefinitionTag(std::uint32_t frameNumber);

    // The per-frame step: the snapshot after `frame`, built from `previous`, the text segments the
    // frame completed (in stream order) and lines injected after the frame's own. Throws only what
    // applying an inventory packet throws (an item-definition lookup failure); then nothing is built
    // and the caller keeps `previous`. Defined in GameStateStep.cpp.
    TWGameState(const TWGameState& previous, const UdpFrame& frame, const std::vector<TextSegment>& reliableFrames,
                const std::vector<std::string>& serverMessagesToInject,
                const std::shared_ptr<const LabelConfigurationProtocol>& labels, HoverState hoverState,
                ItemDefinitionSource& itemDefinitions, const RandomIndex& randomIndex = {});

    // One snapshot that loses none of the events of `older` (never drawn) and `newer`: everything
    // is `newer`'s except the per-frame event lists (older's entries first), the union of the
    // updated definition ids and `interruptedMacros` of either.
    static TWGameState merging(const TWGameState& older, const TWGameState& newer);

    TWGameState(const TWGameState&) = default;
    TWGameState& operator=(const TWGameState&) = default;

    std::uint32_t frameNumber() const { return frameNumber_; }
    const PowerBar& health() const { return health_; }
    const PowerBar& spirit() const { return spirit_; }
    const PowerBar& balance() const { return balance_; }
    // Every mobile defined since the session began; entries are replaced, never removed.
    const MobileDefinitionMap& mobileDefinitions() const { return *mobileDefinitions_; }
    // The ids whose definition arrived with this frame.
    const std::set<std::uint8_t>& mobileDefinitionsUpdated() const { return *mobileDefinitionsUpdated_; }
    // This frame's positions only.
    const MobilePositionMap& positionedMobiles() const { return *positionedMobiles_; }
    // The player's own mobile's name; empty when none is known.
    const std::string& playerMobileName() const { return playerMobileName_; }
    const std::vector<StaticImage>& statics() const { return *statics_; }
    const std::vector<std::uint16_t>& sounds() const { return *sounds_; }
    const std::vector<FrameSpeechBubble>& speechBubbles() const { return *speechBubbles_; }
    const std::vector<SidebarMessage>& messages() const { return *messages_; }
    const Inventory& inventory() const { return inventory_; }
    const NameSet& incomingShares() const { return *incomingShares_; }
    const NameSet& outgoingShares() const { return *outgoingShares_; }
    std::int64_t globalNightLevel() const { return globalNightLevel_; }
    std::int64_t shadowAngle() const { return shadowAngle_; }
    bool cloudy() const { return cloudy_; }
    const LightSequence& lightSequence() const { return lightSequence_; }
    std::uint8_t lightingByte() const { return lightingByte_; }
    const OnlineList& online() const { return *online_; }
    const FallenMap& fallen() const { return *fallen_; }
    const std::vector<CharacterDataUpdate>& characterDatabaseUpdates() const { return *characterDatabaseUpdates_; }
    const std::vector<SongCommand>& musicCommands() const { return *musicCommands_; }
    bool interruptedMacros() const { return interruptedMacros_; }
    bool flipSpeechBubbles() const { return flipSpeechBubbles_; }
    const HoverState& hoverState() const { return hoverState_; }

    // The online player a typed name means (see matchPlayerName in Tarnwick/Accounts/CharacterName.h):
    // none for a name without letters or digits; throws MatchPlayerNameError when several or no
    // online names match.
    std::optional<std::string> matchPlayerName(std::string_view typedName) const;

    // One server text line through the interpreters, in order: the first that answers with a list
    // (possibly empty) decides; when none does, the raw line becomes a `normal` message.
    static std::vector<SidebarMessage> interpret(const std::string& line,
                                                 std::span<MessageProcessor* const> processors);

    // Fallen-list rules of the step. `fallenFromPoses` adds an entry (frame `frameNumber`, no
    // texts) for every named player mobile seen lying and drops the entry of one seen standing
    // more than 8 frames after the entry was written; `restrictFallen` keeps only the names in a
    // non-empty online list.
    static FallenMap fallenFromPoses(std::uint32_t frameNumber, const FallenMap& fallen,
                                     const MobileDefinitionMap& definitions, const MobilePositionMap& positions);
    static FallenMap restrictFallen(const FallenMap& fallen, const OnlineList& online);

private:
    TWGameState() = default;

    std::uint32_t frameNumber_ = 0;
    PowerBar health_ = PowerBar::full();
    PowerBar spirit_ = PowerBar::full();
    PowerBar balance_ = PowerBar::full();
    std::shared_ptr<const MobileDefinitionMap> mobileDefinitions_;
    std::shared_ptr<const std::set<std::uint8_t>> mobileDefinitionsUpdated_;
    std::shared_ptr<const MobilePositionMap> positionedMobiles_;
    std::string playerMobileName_;
    std::shared_ptr<const std::vector<StaticImage>> statics_;
    std::shared_ptr<const std::vector<std::uint16_t>> sounds_;
    std::shared_ptr<const std::vector<FrameSpeechBubble>> speechBubbles_;
    std::shared_ptr<const std::vector<SidebarMessage>> messages_;
    Inventory inventory_;
    std::shared_ptr<const NameSet> incomingShares_;
    std::shared_ptr<const NameSet> outgoingShares_;
    std::int64_t globalNightLevel_ = 0;
    std::int64_t shadowAngle_ = -1;
    bool cloudy_ = false;
    LightSequence lightSequence_ = LightSequence::day();
    std::uint8_t lightingByte_ = 0;
    std::shared_ptr<const OnlineList> online_;
    std::shared_ptr<const FallenMap> fallen_;
    std::shared_ptr<const std::vector<CharacterDataUpdate>> characterDatabaseUpdates_;
    std::shared_ptr<const std::vector<SongCommand>> musicCommands_;
    bool interruptedMacros_ = false;
    bool flipSpeechBubbles_ = false;
    HoverState hoverState_;
};

std::string describe(const TWGameState::NameTagVisibility& visibility);
std::string describe(const TWGameState::HoverState& hoverState);
std::string describe(const OnlineList& list);
