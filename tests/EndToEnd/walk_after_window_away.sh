#!/usr/bin/env bash
# End to end: a held walk ends with its button, though the release never reaches the client. With
# the registered defaults ("OnlyMoveWhileKey" on, "ClickMode" hold), the left button is held in the
# play field until the server sees movement; the main window is then taken away with the window
# manager's keys, the button let go while it is away (the release goes to whatever lies under the
# pointer then), and the window brought back with the keys again. Two ways: all windows minimized
# (openbox's Super+D shows the desktop, and again brings them back), and another desktop (Super+F2,
# back with Super+F1). The server must hear the walk end while the window is away and no walk
# after it is back: a line typed after the return reaches it with no movement started in between,
# so every frame report up to that line went without the button. A fresh hold walks again.
#
#   walk_after_window_away.sh TARNWICK DEMO_SERVER XWDTOOL
#
# On failure the screen is left as e2e-walk-away-failure.png in the working folder.
set -euo pipefail

client="$1"
server="$2"
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh" walk-away "$3"

e2e_start_server
e2e_start_client '{ "DelayQuittingWhilePlaying": false }'
e2e_demo_login
wait_for 20 "a drawn frame of the demo scene" scene

# How many times the server has heard mouse-led movement end.
stops() { grep -cx "still" "$work/server.err" || true; }
moves_reach() { [ "$(movements)" -ge "$1" ]; }
stops_reach() { [ "$(stops)" -ge "$1" ]; }
viewable() { xwininfo -id "$window" 2>/dev/null | grep -q "Map State: IsViewable"; }
away() { ! viewable; }
in_front() { viewable && [ "$(xdotool getactivewindow 2>/dev/null)" = "$window" ]; }

# hold N: the left button held in the play field, until the server hears movement start for the
# Nth time.
hold() {
  xdotool mousemove --window "$window" 420 $((menu + 120))
  xdotool mousedown 1
  wait_for 10 "movement at the server (walk $1)" moves_reach "$1"
}

# The line typed after the window's return reached the server. A window manager's key that went to
# the client instead (see e2e_wm_key) left a letter in the text box before it.
heard_back() { grep -qF -- "back after the window was $1" "$work/server.err"; }

# Each way: its name, the keys that take the window away and those that bring it back, and the
# root window's property in which openbox records it (away: 1, back: 0).
walks=0
for way in "minimized:super+d:super+d:_NET_SHOWING_DESKTOP" "on another desktop:super+F2:super+F1:_NET_CURRENT_DESKTOP"; do
  IFS=: read -r name leave back state <<<"$way"
  walks=$((walks + 1))
  hold "$walks"
  e2e_wm_key "$leave" "$state" 1
  wait_for 10 "the main window gone ($name)" away
  wait_for 10 "the walk's end at the server while the window is $name" stops_reach "$walks"
  xdotool mouseup 1
  e2e_wm_key "$back" "$state" 0
  wait_for 10 "the main window back in front (it was $name)" in_front
  type_line "back after the window was $name"
  wait_for 10 "the line typed after the return at the server (the window was $name)" heard_back "$name"
  [ "$(movements)" -eq "$walks" ] ||
    fail "the server heard a walk after the window came back with the button up (it was $name)"

  # The field takes a fresh hold, and its release ends the walk.
  walks=$((walks + 1))
  hold "$walks"
  xdotool mouseup 1
  wait_for 10 "the walk's end at the server after a fresh hold (the window was $name)" stops_reach "$walks"
done

e2e_quit
echo "PASS: a walk ends with its button though the window was away when it went up (minimized, another desktop)"
