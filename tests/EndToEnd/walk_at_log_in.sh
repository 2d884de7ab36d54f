#!/usr/bin/env bash
# End to end: a player who has just logged in walks at once. With the registered defaults
# ("OnlyMoveWhileKey" on), the left button held in the play field right after a log-in, with no
# other window activated in between by anyone but the client itself, walks: the server sees the
# movement and the pointer becomes the walking crosshair. Walked twice: after "Play the Demo" at
# the layout's own size, and, after "Leave Game", after the character form's log-in, in the window
# grown to the next zoom step. Between the two, a click on the blinking "REC" marker of a recording
# stops the recording and walks nowhere: the press and the release are the marker's.
#
#   walk_at_log_in.sh TARNWICK DEMO_SERVER XWDTOOL
#
# On failure the screen is left as e2e-walk-failure.png in the working folder.
set -euo pipefail

client="$1"
server="$2"
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh" walk "$3"

e2e_start_server
# The offer to save Tamsin's password would push the welcome bar down; it is not asked for.
e2e_start_client '{ "DelayQuittingWhilePlaying": false, "NeverRememberCharacters": ["Tamsin"] }'
wait_for 30 "the welcome bar" welcome_bar

# The walking crosshair turns about its middle; the arrow's hot spot is its tip, at a corner.
walking_cursor() {
  local width height xhot yhot
  read -r width height xhot yhot < <(python3 "$xwdtool" cursor) || return 1
  [ $((4 * xhot)) -ge "$width" ] && [ $((4 * xhot)) -le $((3 * width)) ] &&
    [ $((4 * yhot)) -ge "$height" ] && [ $((4 * yhot)) -le $((3 * height)) ]
}
moves_reach() { [ "$(movements)" -ge "$1" ]; }

# walk_at_once N X Y: the button held at window point (X, Y) of the play field, at once: the
# server sees movement start for the Nth time and the cursor turns into the walking crosshair.
walk_at_once() {
  xdotool mousemove --window "$window" "$2" "$3"
  walking_cursor && fail "the walking cursor shows before the button is held"
  xdotool mousedown 1
  wait_for 10 "movement at the server (walk $1)" moves_reach "$1"
  wait_for 10 "the walking cursor (walk $1)" walking_cursor
  xdotool mouseup 1
  wait_for 10 "the arrow again once the button is let go (walk $1)" eval '! walking_cursor'
}

# ---- "Play the Demo", and the button held as soon as play has settled ----
e2e_demo_click 1
wait_for 30 "a demo character logged in" title_is '^Tarnwick \((Pip|Wren)\)'
e2e_settled_in_play
wait_for 20 "a drawn frame of the demo scene" scene
walk_at_once 1 420 $((menu + 120))

# ---- a recording, and a click on its blinking marker: the recording stops, and the click was
# the marker's alone: the server hears no walk begin ----
type_line '\record on'
wait_for 10 "a movie file in the movie folder" movie_file
# The marker lies 10 points into the play field, itself 10 points into the window below the menu
# bar; its red dot is 10 points wide, 5 points into it, and blinks (red for most of each second).
marker_dot="25 $((menu + 23)) 10 10"
marker_shown() { shoot && above "$(share "$marker_dot" red)" 0.3; }
wait_for 10 "the recording marker over the play field" marker_shown
# Recorded beyond its opening: a recording that got no frame would leave no movie to look at.
movie_size() { stat -c %s "$movie_folder/"*.twmov; }
opening="$(movie_size)"
movie_grown() { [ "$(movie_size)" -gt "$opening" ]; }
wait_for 10 "a frame recorded into the movie" movie_grown
click "$window" 30 $((menu + 28))
wait_for 10 "the recording stopped by the click on its marker (the movie's frame count)" movie_counted 0
# A line typed after the click reaches the server in a frame's answer after the click's: had the
# press begun a walk, the server would have heard it move by then.
type_line 'after the marker'
wait_for 10 "the line typed after the click at the server" sent 'after the marker'
[ "$(movements)" -eq 1 ] || fail "the click on the recording marker began a walk ($(movements) movements at the server)"

# ---- "Leave Game", the character form, and the window grown to the next zoom step (a change of
# size activates no other window) ----
focus
opens "the Game menu" xdotool key alt+g
xdotool key l
wait_for 15 "the welcome bar after leaving the game" welcome_bar
e2e_log_in_tamsin
wait_for 20 "a drawn frame of the demo scene" scene
before="$(size_of)"
xdotool windowsize "$window" 1240 $((900 + menu))
grown() { [ "$(size_of)" != "$before" ]; }
wait_for 10 "the window grown" grown
# Lower right in the field grown by half: outside the field at the layout's own size.
field_grown() { shoot && above "$(share "700 $((menu + 600)) 100 80" green)" 0.4; }
wait_for 10 "the play field grown to the next zoom step" field_grown
walk_at_once 2 760 $((menu + 640))

e2e_quit
echo "PASS: walking at once after a log-in, twice, at two zoom steps"
