#pragma once
// Popups (the log-in forms, the name and password prompts) grow to fit what they show: an error
// text that wraps onto more lines than the popup had room for makes it taller instead of being
// cut off. Windows do not follow the height their layout wants for their width on their own.

class QWidget;

// Keeps `popup` (a top-level widget with a layout) at least as large as its contents need, from
// now on; sized to fit at once.
void keepPopupFitted(QWidget* popup);
