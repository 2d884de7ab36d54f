#!/usr/bin/env bash
# End to end: the playing pane keeps its arrangement at every zoom step and window size, the
# window opens at the layout's own size without a close button (its session is the only one), and
# a restart puts the window back where it was. The real
# client against the demo server, on the X display in $DISPLAY (large enough for twice the
# layout), under a real window manager with real input through xdotool.
#
#   layout_zoom.sh TARNWICK DEMO_SERVER XWDTOOL
#
# The demo layout is 820 × 600: the play field 560 × 480 at (10, 10), the bars and hands below it
# (y 492–524), the typing box along the bottom (y 540–580) and the sidebar to the right of the
# field (x 584–808). At zoom z the field is 560z × 480z; what lies right of it moves right by
# 560(z − 1) and what lies below it moves down by 480(z − 1). Each step is checked by regions of a
# screenshot: the field shows the scene up to its right and bottom edges (nothing is drawn over
# it), the sidebar and the band between the hands and the typing box show no scene. On failure
# the screen is left as e2e-layout-failure.png in the working folder.
set -euo pipefail

client="$1"
server="$2"
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh" layout "$3"

e2e_start_server
settings="$work/config/Tarnwick/UserDefaults.json"
e2e_start_client '{ "DelayQuittingWhilePlaying": false, "ScalingMode": "Jagged" }'
wait_for 30 "the welcome bar" welcome_bar

place_of() { xdotool getwindowgeometry "$window" | sed -n 's/.*Position: \([0-9,]*\).*/\1/p'; }

# ---- the window opens at the layout's size: the picture is shown at its own size ----
opened="$(size_of)"
# (The menu bar's own height is the style's: about $menu.)
[ "${opened%x*}" = 820 ] && [ "${opened#*x}" -ge $((600 + menu - 5)) ] && [ "${opened#*x}" -le $((600 + menu + 5)) ] ||
  fail "the window opened at $opened, not at the layout's 820 x 600 below its menu bar"

# ---- the only session's window asks for no close button: its Motif hints leave out the close
# function (openbox keeps its own close button whatever a window asks; the window then refuses) ----
hints="$(xprop -id "$window" _MOTIF_WM_HINTS | sed -n 's/.*= *//p')"
functions="$(cut -d, -f2 <<<"$hints" | tr -d ' ')"
[ -n "$functions" ] || fail "the window has no Motif hints"
[ $((functions & 0x21)) = 0 ] || fail "the only session's window asks for a close function: hints $hints"

e2e_demo_click 1

# scene_share X Y W H: the share of grass in a region of a fresh shot.
grass() { shoot && share "$1" green; }
# arranged Z: the views at zoom Z (a decimal) where they belong, nothing over the field.
arranged() {
  local z="$1" fw fh dw dh
  fw=$(python3 -c "print(round(560 * $z))")
  fh=$(python3 -c "print(round(480 * $z))")
  dw=$((fw - 560))
  dh=$((fh - 480))
  focus
  shoot || return 1
  # The field's right and bottom edges show the scene (no sidebar, bars or hands over them).
  above "$(share "$((10 + fw - 70)) $((menu + 60)) 60 $((fh - 120))" green)" 0.4 || return 1
  above "$(share "140 $((menu + 10 + fh - 40)) 300 34" green)" 0.4 || return 1
  # The sidebar beside the field and the band below the hands show none of it.
  above 0.05 "$(share "$((600 + dw)) $((menu + 100)) 190 300" green)" || return 1
  above 0.3 "$(share "20 $((menu + 527 + dh)) 520 10" green)" || return 1
}
wait_for 30 "the demo scene at the layout's own size" arranged 1

# ---- View, Larger (Ctrl+=) twice: 1.5, then 2 ----
for z in 1.5 2; do
  focus
  xdotool key ctrl+equal
  wait_for 15 "the arrangement at zoom $z" arranged "$z"
done
[ "$(size_of)" = "$((820 + 560))x$((${opened#*x} + 480))" ] || fail "at zoom 2 the window is $(size_of)"

# ---- the window made larger by its corner, between two zoom steps: the field shows the step
# below (1.5 here), the rest keeps its place beside it ----
xdotool key ctrl+minus
wait_for 15 "the arrangement back at zoom 1.5" arranged 1.5
xdotool windowsize "$window" 1250 1000
sized() { [ "$(size_of)" = 1250x1000 ]; }
wait_for 10 "the window sized by its corner" sized
wait_for 15 "the arrangement in the enlarged window" arranged 1.5

# ---- a restart puts the window back where it was, at its size ----
saved_frame() {
  python3 -c "import json, sys; print(json.load(open(sys.argv[1])).get('TWMainWindow_1', ''))" "$settings" 2>/dev/null
}
before_move="$(saved_frame)"
xdotool windowmove --sync "$window" 150 60
frame="$(place_of) $(size_of)"
# The frame is saved shortly after the last move.
frame_saved() { [ "$(saved_frame)" != "$before_move" ]; }
wait_for 10 "the main window's frame saved after the move" frame_saved
e2e_quit
e2e_start_client -
restored() { [ "$(place_of) $(size_of)" = "$frame" ]; }
wait_for 10 "the restarted window back at its frame $frame" restored

e2e_quit
echo "PASS: the playing pane keeps its arrangement at every zoom step and window size, and a restart restores the window"
