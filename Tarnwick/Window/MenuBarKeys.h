#pragma once
// A window's menu bar that gives the keyboard back when a menu is closed with Escape.
//
// Closing a menu with Escape leaves Qt's menu bar in its keyboard mode: it keeps the focus, the
// next letters pick menus by their mnemonics and typed lines reach nothing until a second Escape
// or a click. In a game played by typing, closing a menu gives the keys back to the widget that
// had them before the menu bar took them (the typed-line box while playing).

class QMenuBar;

// Watches `bar` and each menu it holds now or later; lives as long as the bar. A menu left
// otherwise (an item chosen, a click elsewhere) gives the keys back by itself.
void giveKeysBackWhenMenusClose(QMenuBar* bar);
