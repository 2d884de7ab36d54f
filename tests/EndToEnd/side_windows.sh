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
xwdtool="$3"
# shellcheck source=e2e_common.sh
source "$(dirname "$0")/e2e_common.sh" side

openbox >/dev/null 2>&1 &
wm_pid=$!

"$server" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
wait_for 10 "the demo server's address" grep -q . "$work/server.out"
address="$(head -n 1 "$work/server.out")"

mkdir -p "$work/config/Tarnwick" "$work/data"
printf '{\n  "DelayQuittingWhilePlaying": false\n}\n' >"$work/config/Tarnwick/UserDefaults.json"
QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work" \
  "$client" --server "$address" >"$work/client.log" 2>&1 &
client_pid=$!

window=""
find_main() { window="$(xdotool search --onlyvisible --name '^Tarnwick' 2>/dev/null | head -n 1)"; [ -n "$window" ]; }
wait_for 20 "the main window" find_main
welcome_bar() {
  xwd -silent -id "$window" >"$work/shot.xwd" 2>/dev/null &&
    python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 0.9 else 1)" \
      "$(python3 "$xwdtool" stats "$work/shot.xwd" 12 32 6 6 | sed -n 's/^white=//p')"
}
wait_for 40 "the welcome bar" welcome_bar
# 20 below: the menu bar lies above the game picture.
xdotool mousemove --window "$window" 30 49 click 1

inventory=""
players=""
find_inventory() { inventory="$(xdotool search --onlyvisible --name '^Inventory$' 2>/dev/null | head -n 1)"; [ -n "$inventory" ]; }
find_players() { players="$(xdotool search --onlyvisible --name '^Players$' 2>/dev/null | head -n 1)"; [ -n "$players" ]; }
wait_for 20 "the inventory window" find_inventory
wait_for 20 "the players window" find_players

# Double-clicks the point (x, y) of a window once it is in front.
double_click() {
  xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowraise "$1"
  sleep 0.3
  xdotool mousemove --window "$1" "$2" "$3" click --repeat 2 --delay 80 1
}
sent() { grep -qF -- "command: $1" "$work/server.err"; }

# The first inventory row: "Cloak of Mist <#1>" sorts before "Dagger (2)".
equip_cloak() { double_click "$inventory" 40 9; sleep 0.5; sent '\EQUIP 102 1'; }
wait_for 30 "the server's cloak in the inventory (its equip command)" equip_cloak

# The first players row, below the arrangement button: Hollis.
ask_hollis() { double_click "$players" 60 31; sleep 0.5; sent '/info Hollis'; }
wait_for 30 "the server's player Hollis in the players window (its info request)" ask_hollis

xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool key ctrl+q
deadline=$((SECONDS + 15))
while kill -0 "$client_pid" 2>/dev/null; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the client did not quit within 15 s of Ctrl-Q"
  sleep 0.25
done
client_pid=""
echo "PASS: inventory and players windows show the server's items and players"
