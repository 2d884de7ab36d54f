#pragma once
// The interface of the server-text interpreters. While a frame's game state is built, each
// server text line, parsed into a TaggedServerMessage, is offered to a fixed chain of
// interpreters; the first that takes the line decides what the sidebar shows for it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Logging/Logging.h"
#include "Tarnwick/GameState/TaggedServerMessage.h"

struct SidebarMessage;  // Tarnwick/GameState/TWGameState.h
class LabelConfigurationProtocol;

class MessageProcessor {
public:
    virtual ~MessageProcessor() = default;
    // None: the line is not for this interpreter, ask the next one. An empty list: the line is
    // taken and nothing is shown. Otherwise: the lines to show in its place.
    virtual std::optional<std::vector<SidebarMessage>> consume(const TaggedServerMessage& message) = 0;
};

// A name from server text can name a character only when it has a letter or digit (its canonical
// name is not empty); others would become empty keys in the label, database and file stores.
bool namesCharacter(std::string_view name);

// The values of every "¬pn" data tag of one set, in order. Names without a single letter or
// digit are skipped: they cannot name a character and would make empty keys downstream.
std::vector<std::string> playerNames(const DataTagSet& dataTags);

// The player names of a line that should have exactly one tab-separated field. Another shape is
// logged ("Unrecognized message format", with `context`); the first set is still used.
std::vector<std::string> extractPlayerNames(const TaggedServerMessage& message, std::string_view context,
                                            const Logger& logger);

// The name has a colour label (blocked, ignored and unlabelled names do not count). Without a
// label set nobody is labelled.
bool isLabeled(const std::shared_ptr<const LabelConfigurationProtocol>& labels, const std::string& name);
