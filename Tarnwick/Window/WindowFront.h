#pragma once
// Bringing a top-level window to the front as the key window, whatever state it is in, and taking
// every window off the screen at once.

class QWidget;

// Shows `window` (taking it back from the minimized state, and keeping it maximized or full
// screen if it was), raises it and asks for it to become the active window. Raising and
// activating alone leave a minimized window minimized: the window system keeps it unmapped.
void makeKeyAndOrderFront(QWidget& window);

// Hides every visible top-level window of the application (at quit: the player sees it at once).
void orderOutAllWindows();
