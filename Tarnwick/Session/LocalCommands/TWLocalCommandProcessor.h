#pragma once
// The client's own commands («\LABEL Bob red», «/move n run»). Every line the player types, and
// every line a macro sends to the client commands, is offered to the session's processor before
// it goes to the server: the processor either runs a client command and consumes the line, or
// lets the line pass on.

#include "Tarnwick/Session/LocalCommandProcessorHost.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One client command: its name in lower case without prefix, what it does and its help.
class LocalCommandHandler {
public:
    LocalCommandHandler(std::weak_ptr<LocalCommandProcessorHost> session, std::string command, std::string helpText)
        : session_(std::move(session)), command_(std::move(command)), helpText_(std::move(helpText)) {}
    virtual ~LocalCommandHandler() = default;

    const std::string& command() const { return command_; }
    // Carries out the command with the rest of the typed line (untrimmed). Failures are messages
    // in the session log; nothing is thrown.
    virtual void run(std::string_view argument) = 0;
    // Prints the command's help text into the session log (the debug commands have none).
    virtual void help(std::string_view argument) const;

    const std::string& helpText() const { return helpText_; }

protected:
    std::shared_ptr<LocalCommandProcessorHost> session() const { return session_.lock(); }
    // The session's state when it is active (with a label configuration); nothing otherwise.
    static std::optional<LocalCommandActiveState> activeState(const std::shared_ptr<LocalCommandProcessorHost>& host);
    // Appends a client message to the session log, when the session is still there.
    void print(const std::string& text) const;

private:
    std::weak_ptr<LocalCommandProcessorHost> session_;
    std::string command_;
    std::string helpText_;
};

class TWLocalCommandProcessor {
public:
    // The command table; the two debug commands are added with `debugEnabled` (the session passes
    // the user default "DebugEnabled" as it is now: later changes affect only processors made afterwards).
    TWLocalCommandProcessor(std::weak_ptr<LocalCommandProcessorHost> session, bool debugEnabled);

    // Offers one typed line. True: the line was not consumed and goes on to the server. False: a
    // client command took it and it must not be sent.
    bool process(std::string_view line) const;

    const std::vector<std::unique_ptr<LocalCommandHandler>>& handlers() const { return handlers_; }

    // The argument when `text` names the command (see LocalCommandText::matchCommand).
    static std::optional<std::string> matchCommand(std::string_view name, bool slashRequired, std::string_view text);

private:
    std::string commandListing() const;

    std::weak_ptr<LocalCommandProcessorHost> session_;
    std::vector<std::unique_ptr<LocalCommandHandler>> handlers_;
};
