#pragma once
// The server-text interpreters of shares, macro interruption, lighting, fallen players, the
// one-day joke mode and the catch-all. The player list, character information and music have
// their own headers (PlayerListMessageProcessor.h, CharacterDatabaseMessageProcessor.h,
// MusicMessageProcessor.h).
//
// Each frame that brings text gets a fresh set, seeded from the previous game state; the fields
// are read back into the new state after the frame's last line.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Logging/Logging.h"
#include "Tarnwick/GameState/MessageProcessor.h"
#include "Tarnwick/GameState/TWGameState.h"

// Who shares experiences with the player and with whom the player shares; each set within the
// bounds of NameBounds.h.
class ShareMessageProcessor final : public MessageProcessor {
public:
    ShareMessageProcessor(std::shared_ptr<const LabelConfigurationProtocol> labels, NameSet incomingShares,
                          NameSet outgoingShares, Logger logger = Logger("game.share"));
    std::optional<std::vector<SidebarMessage>> consume(const TaggedServerMessage& message) override;

    std::shared_ptr<const LabelConfigurationProtocol> labels;
    Logger logger;
    NameSet incomingShares;
    NameSet outgoingShares;
};

// "/m_interrupt": the server asks to stop the player's macros.
class MacroInterruptMessageProcessor final : public MessageProcessor {
public:
    std::optional<std::vector<SidebarMessage>> consume(const TaggedServerMessage& message) override;

    bool isTriggered = false;
};

// "/nt <night level> <shadow angle> <cloudy>".
class LightingCommandMessageProcessor final : public MessageProcessor {
public:
    LightingCommandMessageProcessor(std::int64_t globalNightLevel, std::int64_t shadowAngle, bool cloudy);
    std::optional<std::vector<SidebarMessage>> consume(const TaggedServerMessage& message) override;

    std::int64_t globalNightLevel;
    std::int64_t shadowAngle;
    bool cloudy;
};

// Players falling ("¬hf") and getting back up ("¬nf"); the list within the bounds of NameBounds.h.
class FallenListMessageProcessor final : public MessageProcessor {
public:
    FallenListMessageProcessor(FallenMap list, std::uint32_t frameNumber,
                               std::shared_ptr<const LabelConfigurationProtocol> labels,
                               Logger logger = Logger("game.fallen"));
    std::optional<std::vector<SidebarMessage>> consume(const TaggedServerMessage& message) override;
    std::optional<std::vector<SidebarMessage>> consumeFallen(const TaggedServerMessage& message);
    std::optional<std::vector<SidebarMessage>> consumeNotFallen(const TaggedServerMessage& message);

    FallenMap list;
    std::uint32_t frameNumber;
    std::shared_ptr<const LabelConfigurationProtocol> labels;
    Logger logger;
};

// "/af on" and "/af off": the one-day joke mode that flips speech bubbles.
class AprilFoolsMessageProcessor final : public MessageProcessor {
public:
    std::optional<std::vector<SidebarMessage>> consume(const TaggedServerMessage& message) override;

    // Set by this frame's last "/af" line; none keeps the previous state's mode.
    std::optional<bool> activated;
};

// The last of the chain: every line gets an answer.
class UninterestingMessageProcessor final : public MessageProcessor {
public:
    // Without state, so one instance serves every frame and thread.
    static UninterestingMessageProcessor& shared();
    std::optional<std::vector<SidebarMessage>> consume(const TaggedServerMessage& message) override;
};
