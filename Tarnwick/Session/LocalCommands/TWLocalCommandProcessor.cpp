/*
 * Holds the table of client commands and routes typed lines through it. The constructor fills the
 * table; process then tries help, then info, then the handlers in turn, and the first match ends
 * the search. Its result says whether the line should go on to the server: false when a handler
 * was run or asked for its help, true otherwise.
 */
#include "Tarnwick/Session/LocalCommands/TWLocalCommandProcessor.h"

#include "Tarnwick/Session/LocalCommands/LabelCommands.h"
#include "Tarnwick/Session/LocalCommands/LocalCommandText.h"
#include "Tarnwick/Session/LocalCommands/SelectionAndMovementCommands.h"

namespace {

// Lets the table hold handlers through their base class. Each one receives its own weak pointer,
// so the table does not keep the session alive.
template <class Handler>
std::unique_ptr<LocalCommandHandler> make(const std::weak_ptr<LocalCommandProcessorHost>& session, const char* command,
                                          std::string helpText) {
    return std::make_unique<Handler>(session, command, std::move(helpText));
}

}  // namespace

TWLocalCommandProcessor::TWLocalCommandProcessor(std::weak_ptr<LocalCommandProcessorHost> session, bool debugEnabled)
    : session_(std::move(session)) {
    // Table order is the search order and the order of the help listing.
    handlers_.push_back(make<LabelHandler>(
        session_, "label",
        "\\LABEL <PLAYER> <LABEL> Labels a player as a friend with that label.  Possible labels are red, orange, "
        "green, blue, purple, and none.  \\FORGET will also remove a label."));
    handlers_.push_back(make<BlockHandler>(
        session_, "block", "\\BLOCK <PLAYER> Sets a player to be blocked. You will not hear anything they say."));
    handlers_.push_back(
        make<ForgetLabelHandler>(session_, "forget", "\\FORGET <PLAYER> Undoes a block, label, or ignore."));
    handlers_.push_back(make<IgnoreHandler>(
        session_, "ignore",
        "\\IGNORE <PLAYER> Sets a player to be ignored. You will not hear anything they say, and they will be "
        "invisible."));
    handlers_.push_back(make<MoveHandler>(
        session_, "move",
        "\\MOVE <DIRECTION> <SPEED> causes your character to move in direction at speed. Speed may be STOP, WALK, or "
        "RUN.  Subcommands: N, NORTH, NE, NORTHEAST, E, EAST, SE, SOUTHEAST, S, SOUTH, SW, SOUTHWEST, W, WEST, NW, "
        "NORTHWEST, STOP."));
    handlers_.push_back(
        make<RecordHandler>(session_, "record", "\\RECORD <ON/OFF> starts or stops recording a movie."));
    // Can stand before selectitem because matchCommand wants white space or the end of the text
    // after the name, so "\selectitem" does not match here.
    handlers_.push_back(make<SelectPlayerHandler>(
        session_, "select", "\\SELECT <PLAYER> Selects the player. <PLAYER> may also be @first, @last, @prev, @next."));
    handlers_.push_back(make<SelectItemHandler>(session_, "selectitem",
                                                "\\SELECTITEM <ItemName> Selects the named item. Examples:\r"
                                                " \\SELECTITEM Purse\r"
                                                " \\SELECTITEM \"Shirt <#2>\""));
    handlers_.push_back(make<WhoLabelHandler>(
        session_, "wholabel",
        "\\WHOLABEL <LABEL> lists which people with that label are clanning.  With no <LABEL>, lists all labeled "
        "people clanning."));
    // With debugging off these names are not in the table, so process returns true for them as for
    // an unknown command. Their empty help texts make help print nothing.
    if (debugEnabled) {
        handlers_.push_back(make<InjectServerMessageHandler>(session_, "injectservermessage", ""));
        handlers_.push_back(make<PlaySoundHandler>(session_, "snd", ""));
    }
}

std::optional<std::string> TWLocalCommandProcessor::matchCommand(std::string_view name, bool slashRequired,
                                                                 std::string_view text) {
    return LocalCommandText::matchCommand(name, slashRequired, text);
}

std::string TWLocalCommandProcessor::commandListing() const {
    std::string text = "Client commands: ";
    for (std::size_t i = 0; i < handlers_.size(); ++i) {
        text += i == 0 ? "\\" : ", \\";
        // Folds ASCII letters only, which suits the plain ASCII command names.
        for (char c : handlers_[i]->command()) text += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return text + ".";
}

bool TWLocalCommandProcessor::process(std::string_view line) const {
    // Help and info are tested before the table, so a handler given either name would not be
    // reached by its own command.
    if (const auto argument = matchCommand("help", true, line)) {
        if (argument->empty()) {
            // The server has a help of its own, so the line goes on as well.
            if (const auto session = session_.lock()) session->appendClientMessage(commandListing());
            return true;
        }
        for (const auto& handler : handlers_) {
            // The slash is optional here, so "\help move" and "\help \move" both find the move
            // handler.
            if (const auto helpArgument = matchCommand(handler->command(), false, *argument)) {
                handler->help(*helpArgument);
                return false;
            }
        }
        // No handler matched this topic, so the server gets the question.
        return true;
    }
    if (const auto argument = matchCommand("info", true, line)) {
        // The client asks for its own copy of the answer; the typed line goes on too.
        if (!argument->empty()) {
            // "\info abc" sends "/be-info abc"; a bare "\info" sends nothing extra.
            if (const auto session = session_.lock()) session->send("/be-info " + *argument, true);
        }
        return true;
    }
    for (const auto& handler : handlers_) {
        if (const auto argument = matchCommand(handler->command(), true, line)) {
            // Trimmed only for this test: "\move ? " shows the help, while run receives the
            // argument with its spaces as typed.
            if (LocalCommandText::trimSpacesAndTabs(*argument) == "?") {
                handler->help({});
            } else {
                handler->run(*argument);
            }
            return false;
        }
    }
    return true;
}
