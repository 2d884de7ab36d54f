#pragma once
// The client's own commands («\LABEL Bob red», «/move n run»). Every line the player types, and
// every line a macro sends to the client commands, is offered to the session's processor before
// it goes to the server: the processor either runs a client command and consumes the line, or
// lets the line pass on.

#include "Tarnwick/Session/LocalCommands/LocalCommandHandler.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
