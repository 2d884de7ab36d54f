#pragma once
// \LABEL, \BLOCK, \FORGET, \IGNORE and \WHOLABEL: the client commands that read and change the
// player's labels of other players. They name only players who are online.

#include "Tarnwick/Session/LocalCommands/LocalCommandHandler.h"

#include <stdexcept>

class MatchGroupNameError : public std::runtime_error {
public:
    enum class Kind { notUnique, notFound };
    static MatchGroupNameError notUnique(std::string name);
    static MatchGroupNameError notFound(std::string name);

    Kind kind() const { return kind_; }
    const std::string& name() const { return name_; }

private:
    MatchGroupNameError(Kind kind, std::string name);
    Kind kind_;
    std::string name_;
};

// The label of `labels.allLabels()` that a typed text names, compared by lower-cased canonical
// form: an equal label wins at once, else the only label that begins with the text. Throws
// MatchGroupNameError when the text is empty in that form, names no label or begins several.
std::string matchGroupName(const LabelConfigurationProtocol& labels, std::string_view text);

// The label commands that take a player name first find the one online player it names.
class PlayerNamingHandler : public LocalCommandHandler {
public:
    using LocalCommandHandler::LocalCommandHandler;

protected:
    // The online player's name (as the online list writes it), or nothing after printing why not.
    std::optional<std::string> resolvePlayerName(const LocalCommandActiveState& state, std::string_view text) const;
};

class LabelHandler final : public PlayerNamingHandler {
public:
    using PlayerNamingHandler::PlayerNamingHandler;
    void run(std::string_view argument) override;
};

class BlockHandler final : public PlayerNamingHandler {
public:
    using PlayerNamingHandler::PlayerNamingHandler;
    void run(std::string_view argument) override;
};

class IgnoreHandler final : public PlayerNamingHandler {
public:
    using PlayerNamingHandler::PlayerNamingHandler;
    void run(std::string_view argument) override;
};

class ForgetLabelHandler final : public PlayerNamingHandler {
public:
    using PlayerNamingHandler::PlayerNamingHandler;
    void run(std::string_view argument) override;
};

class WhoLabelHandler final : public LocalCommandHandler {
public:
    using LocalCommandHandler::LocalCommandHandler;
    void run(std::string_view argument) override;
};
