#pragma once
// The demo button: asks the game server, with the public demo account of the settings, for the
// demo characters, then logs a random free one into the window's session, trying each at most once.
#include "Tarnwick/LoginUI/LoginUIEnvironment.h"

#include <memory>
#include <string>
#include <vector>

class TWMainWindowController;
class WelcomeScreen;

// Main thread. The requester keeps the request while it runs.
void startDemo(TWMainWindowController& controller, WelcomeScreen& requester);
// Logs one of `characters` in; a character already in use makes it try the rest.
void startDemoWithCharacters(std::weak_ptr<TWMainWindowController> controller, std::vector<std::string> characters,
                             LoginUIEnvironment environment);
