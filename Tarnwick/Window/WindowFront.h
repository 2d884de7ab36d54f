#pragma once
// Bringing a top-level window to the front as the key window, whatever state it is in.

class QWidget;

// Shows `window` (taking it back from the minimized state, and keeping it maximized or full
// screen if it was), raises it and asks for it to become the active window. Raising and
// activating alone leave a minimized window minimized: the window system keeps it unmapped.
void makeKeyAndOrderFront(QWidget& window);
