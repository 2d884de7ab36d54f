#pragma once
// LocalCommandHandler: one client command of the session's processor (TWLocalCommandProcessor),
// which holds the table of them. A handler sees the session only through its
// LocalCommandProcessorHost.

#include "Tarnwick/Session/LocalCommandProcessorHost.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
