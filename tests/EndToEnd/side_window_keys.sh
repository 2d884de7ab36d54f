#!/usr/bin/env bash
# End to end: the menu's keys pressed in whichever window is in front, on the X display in
# $DISPLAY.
#
#   side_window_keys.sh TARNWICK DEMO_SERVER XWDTOOL
#
# While Tamsin plays: with the View menu opened and closed at 1x, Ctrl-= grows the window and
# Ctrl-- shrinks it back (a key validates its item again). The Game menu opened with Alt+G and
# closed with Escape gives the keys back to the typed line. Ctrl-L opens the text log; a second
# Ctrl-L there opens its find bar; Ctrl-M there brings the main window back. Minimized, the text
# log comes back with Ctrl-L, and the main window with Ctrl-M. Ctrl-L in the inventory window
# brings the text log; Ctrl-Q in the text log quits.
set -euo pipefail

client="$1"
server="$2"
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh" keys "$3"

e2e_start_server
e2e_start_client '{ "DelayQuittingWhilePlaying": false, "NeverRememberCharacters": ["Tamsin"] }'
wait_for 40 "the welcome bar" welcome_bar
e2e_log_in_tamsin

width() { xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p'; }
in_front() { [ "$(xdotool getactivewindow)" = "$1" ]; }
focus
normal="$(width)"
opens "the View menu" click "$window" 170 8
xdotool key Escape
wait_for 10 "the View menu to close" not_shown "$opened"
xdotool key ctrl+equal
grown() { [ "$(width)" -gt "$normal" ]; }
wait_for 10 "the window grown by Ctrl-=" grown
xdotool key ctrl+minus
back() { [ "$(width)" -eq "$normal" ]; }
wait_for 10 "the window back at 1x by Ctrl--" back

# Its "I" would open the Item menu while the menu bar kept the keys.
opens "the Game menu" xdotool key alt+g
xdotool key Escape
wait_for 10 "the Game menu to close" not_shown "$opened"
type_line "it goes on in the line"
wait_for 10 "the line typed after the menu at the server" sent "it goes on in the line"

xdotool key ctrl+l
find_log() { log="$(window_named '^Text Log$')"; [ -n "$log" ] && in_front "$log"; }
wait_for 10 "the text log in front" find_log
# The find bar's "Done" button stands where the log's first line leaves plain white.
find_bar() {
  xwd -silent -id "$log" >"$work/shot.xwd" &&
    above "$(python3 "$xwdtool" stats "$work/shot.xwd" 420 5 90 18 | sed -n 's/^distinct=//p')" 5
}
find_bar && fail "the find bar shows before it is asked for"
xdotool key ctrl+l
wait_for 10 "the text log's find bar" find_bar
xdotool key ctrl+m
wait_for 10 "the main window in front again" in_front "$window"

mapped() { xwininfo -id "$1" | grep -q "Map State: IsViewable"; }
xdotool windowminimize --sync "$log"
focus
xdotool key ctrl+l
wait_for 10 "the minimized text log back in front" in_front "$log"
mapped "$log" || fail "the text log is in front but not on the screen"
xdotool windowminimize --sync "$window"
focus "$log"
xdotool key ctrl+m
wait_for 10 "the minimized main window back in front" in_front "$window"
mapped "$window" || fail "the main window is in front but not on the screen"

inventory="$(window_named '^Inventory$')"
[ -n "$inventory" ] || fail "no inventory window"
focus "$inventory"
xdotool key ctrl+l
wait_for 10 "the text log in front from the inventory" in_front "$log"
xdotool key ctrl+q
e2e_wait_exit
echo "PASS: the menu's keys work from the side windows, validate their items when pressed and bring minimized windows back; a closed menu gives the keys back"
