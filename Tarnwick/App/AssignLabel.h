#pragma once
// The label menu's command on a session: labels, blocks or ignores the selected player, or takes
// that back, and shows the change in the players window.

#include <string>

class TWGameSession;

// `identifier` is "NONE", "BLOCK", "IGNORE" or a label name. Does nothing unless the session is
// active with labels and has a selected player.
void assignLabel(TWGameSession& session, const std::string& identifier);
