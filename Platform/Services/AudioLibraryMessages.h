#pragma once
// The audio libraries' own messages, in the helper's log rather than on standard error.
//
// ALSA prints eight lines on standard error at every failed open when there is no sound card,
// and a helper without a device looks for one again and again. Once this is called, ALSA's
// messages go to the helper's log under `label`, at debug level (they repeat with every look); the
// helper logs each outcome itself. Calls after the first change nothing.

#include <string>

void routeAlsaMessagesToLog(const std::string& label);
