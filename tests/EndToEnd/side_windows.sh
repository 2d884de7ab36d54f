#!/usr/bin/env bash
# End to end: the side windows while playing, on the X display in $DISPLAY.
#
#   side_windows.sh TARNWICK DEMO_SERVER XWDTOOL
#
# The demo button logs a demo character in; the log-in opens the inventory and players windows
# behind the main window. The server's items are in the inventory (a double click on the first
# row, the cloak, equips it: the server receives "\EQUIP 102 1") and its players in the players
# window (a double click on the first row asks for Hollis's information: "/info Hollis").
set -euo pipefail

client="$1"
server="$2"
source "$(dirname "$0")/e2e_lib.sh" side "$3"

e2e_start_server
e2e_start_client '{ "DelayQuittingWhilePlaying": false }'

e2e_demo_click 1

inventory=""
players=""
find_inventory() { inventory="$(window_named '^Inventory$')"; [ -n "$inventory" ]; }
find_players() { players="$(window_named '^Players$')"; [ -n "$players" ]; }
wait_for 20 "the inventory window" find_inventory
wait_for 20 "the players window" find_players

# Double-clicks the point (x, y) of a window once it is in front.
double_click() {
  focus "$1"
  xdotool mousemove --window "$1" "$2" "$3" click --repeat 2 --delay 80 1
}

# The first inventory row: "Cloak of Mist <#1>" sorts before "Dagger (2)". Double-clicked again
# while no command follows: the rows fill in as the server's frames arrive.
equip_cloak() { double_click "$inventory" 40 9; soon sent '\EQUIP 102 1'; }
wait_for 30 "the server's cloak in the inventory (its equip command)" equip_cloak

# The first players row, below the arrangement button: Hollis.
ask_hollis() { double_click "$players" 60 31; soon sent '/info Hollis'; }
wait_for 30 "the server's player Hollis in the players window (its info request)" ask_hollis

e2e_quit
echo "PASS: inventory and players windows show the server's items and players"
