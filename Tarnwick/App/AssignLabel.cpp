/*
 * Compares the identifier with the selected player's present status, applies the one change that
 * results to the session's labels, then has the players window show that player.
 */
#include "Tarnwick/App/AssignLabel.h"

#include "Tarnwick/Accounts/LabelConfiguration.h"
#include "Tarnwick/App/MenuCommands.h"
#include "Tarnwick/Session/LocalCommands/LocalCommandText.h"
#include "Tarnwick/Session/TWGameSession.h"

void assignLabel(TWGameSession& session, const std::string& identifier) {
    // This local copy has to outlive `active` and `labels`, which are reached through it.
    const auto state = session.state();
    const auto* active = state.as<TWGameSession::State::active>();
    const auto& name = session.commands().selectedCharacterName();
    if (!active || !active->labels || !name) return;
    LabelConfigurationProtocol& labels = *active->labels;
    switch (labelChange(identifier, labels.status(*name))) {
    // With no change, the players window is left alone too.
    case LabelChange::none: return;
    case LabelChange::remove: labels.removeLabel(*name); break;
    case LabelChange::block: labels.block(*name); break;
    case LabelChange::ignore: labels.ignore(*name); break;
    case LabelChange::setLabel: labels.setLabel(LocalCommandText::asciiLowercased(identifier), *name); break;
    }
    session.showPlayerInPlayersWindow(*name);
    session.refreshLabelInPlayersWindow(*name);
}
