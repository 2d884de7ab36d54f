#pragma once
// The pointer's buttons as the X server holds them at this moment. A window learns of a button
// from the events sent to it, and a release can be sent elsewhere: when the window under a held
// button is unmapped (minimized, moved to another desktop), the server ends the window's hold on
// the pointer and the release goes to whatever lies under it then. Whoever keeps a button's state
// from events asks here where it may have missed one.

#include <optional>

struct xcb_connection_t;

// Whether the primary button (X's button 1) is down now, asked of the server over `connection`
// (one round trip); nothing when there is no connection or it cannot answer.
std::optional<bool> primaryPointerButtonDown(xcb_connection_t* connection);
