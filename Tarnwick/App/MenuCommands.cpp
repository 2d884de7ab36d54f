#include "Tarnwick/App/MenuCommands.h"

#include <algorithm>
#include <cctype>

namespace {

std::string asciiLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool sameIgnoringCase(const std::string& a, const std::string& b) { return asciiLower(a) == asciiLower(b); }

// Commands enabled without a selected player (the server then takes the command as is).
bool isOptionalTarget(MenuCommand command) {
    return command == MenuCommand::infoCommand || command == MenuCommand::karmaCommand ||
           command == MenuCommand::shareCommand || command == MenuCommand::unshareCommand;
}

}  // namespace

bool isPlayerCommand(MenuCommand command) { return playerCommandTitle(command) != nullptr; }

const char* playerCommandTitle(MenuCommand command) {
    switch (command) {
    case MenuCommand::infoCommand: return "Info";
    case MenuCommand::karmaCommand: return "Karma";
    case MenuCommand::shareCommand: return "Spirit Link";
    case MenuCommand::unshareCommand: return "Un-Link";
    case MenuCommand::pullCommand: return "Pull";
    case MenuCommand::pushCommand: return "Push";
    case MenuCommand::thankCommand: return "Thank";
    default: return nullptr;
    }
}

LabelChange labelChange(const std::string& identifier, const LabelStatus& status) {
    using Kind = LabelStatus::Kind;
    if (identifier == "NONE") return status.kind() == Kind::notLabeled ? LabelChange::none : LabelChange::remove;
    if (identifier == "BLOCK") return status.kind() == Kind::blocked ? LabelChange::remove : LabelChange::block;
    if (identifier == "IGNORE") return status.kind() == Kind::ignored ? LabelChange::remove : LabelChange::ignore;
    if (status.kind() == Kind::labeled && sameIgnoringCase(status.label(), identifier)) return LabelChange::remove;
    return LabelChange::setLabel;
}

MenuItemState validateMenuCommand(MenuCommand command, const std::optional<MenuSessionView>& session,
                                  const std::optional<std::string>& identifier, const MenuSettings& settings) {
    switch (command) {
    case MenuCommand::showImageDebugWindow:
    case MenuCommand::startTransferWizard: return {true};
    case MenuCommand::openDocument: return {settings.someSessionDoesNotPlay || settings.enableMultipleGameSessions};
    case MenuCommand::equipCommand: {
        if (!session) return {};
        if (!session->selectedItem) return {false, "Equip"};
        const auto& item = *session->selectedItem;
        return {true, std::string(item.equipped ? "Unequip " : "Equip ") + asciiLower(item.name)};
    }
    case MenuCommand::recordMovie:
        if (!session) return {};
        if (session->playsMovie) return {};
        if (session->records) return {true, std::nullopt, true};
        return {session->active, std::nullopt, false};
    case MenuCommand::useCommand:
        if (!session) return {};
        if (!session->selectedItem) return {false, "Use"};
        return {true, "Use " + asciiLower(session->selectedItem->name)};
    case MenuCommand::leaveGame:
        if (!session) return {};
        return {session->active, session->playsMovie ? "Stop Movie" : "Leave Game"};
    case MenuCommand::assignLabel: {
        if (!session || !identifier) return {};
        if (!session->active || !session->selectedPlayer) return {false, std::nullopt, false};
        const LabelStatus status = session->selectedPlayerStatus.value_or(LabelStatus::notLabeled());
        using Kind = LabelStatus::Kind;
        if (*identifier == "NONE") return {status.kind() != Kind::notLabeled, std::nullopt, false};
        if (*identifier == "BLOCK") return {true, std::nullopt, status.kind() == Kind::blocked};
        if (*identifier == "IGNORE") return {true, std::nullopt, status.kind() == Kind::ignored};
        return {true, std::nullopt, status.kind() == Kind::labeled && sameIgnoringCase(status.label(), *identifier)};
    }
    case MenuCommand::toggleSound: return {true, std::nullopt, settings.soundEnabled};
    case MenuCommand::toggleMusic: return {true, std::nullopt, settings.bardEnabled};
    case MenuCommand::reloadMacros: return {settings.macroFolderResolves};
    default: break;
    }
    if (isPlayerCommand(command)) {
        if (!session || !session->active) return {};
        const std::string base = playerCommandTitle(command);
        if (!session->selectedPlayer) return {isOptionalTarget(command), base};
        return {true, base + " " + *session->selectedPlayer};
    }
    // New session, preferences, main window and the other windows: always; those that need a
    // session beep when chosen without one.
    return {true};
}
