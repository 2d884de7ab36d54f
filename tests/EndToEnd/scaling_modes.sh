#!/usr/bin/env bash
# End to end: the play field grows with the window, in every scaling mode, and the scaling mode
# follows the Preferences window while playing. The real client against the demo server, on the X
# display in $DISPLAY, under a real window manager with real input through xdotool.
#
#   scaling_modes.sh TARNWICK DEMO_SERVER XWDTOOL
#
# The demo button logs a demo character in. At the layout's own size the band below the play
# field is the window's background; the window made larger, the field grows over it and the band
# shows the scene. Then, for each mode chosen in the Preferences window's "Scaling:" control while
# playing: the setting is stored and the enlarged picture follows it: "Jagged" repeats the game's
# pixels (few distinct colours), "Smooth" and "HiDPI" (stored as "Retina") blend them (many more). Ctrl+- (View,
# Smaller) zooms the window back to the layout's own size. On failure the screen is left as
# e2e-scaling-failure.png in the working folder.
set -euo pipefail

client="$1"
server="$2"
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh" scaling "$3"

e2e_start_server
settings="$work/config/Tarnwick/UserDefaults.json"
e2e_start_client '{ "DelayQuittingWhilePlaying": false, "ScalingMode": "Jagged" }'

# ---- the demo button logs a demo character in ----
e2e_demo_click 1
# Mostly grass in the play field at its own size (right of the side windows, below the toasts).
scene() {
  focus
  shoot || return 1
  above "$(share "140 $((menu + 110)) 400 300" green)" 0.5
}
wait_for 30 "the demo scene" scene

# The band between the power bars and the typing box, below the field at the layout's size.
band="20 $((menu + 527)) 520 10"
shoot || fail "no screenshot of the main window"
above "$(share "$band" green)" 0.3 && fail "the band below the field shows the scene before the window grew"

# ---- a larger window, room for the field at 1.5 times its size: it grows over the band ----
xdotool windowsize "$window" 1100 $((840 + menu))
grown() { shoot && above "$(share "$band" green)" 0.3; }
wait_for 15 "the play field grown over the band below it" grown

# ---- the scaling mode from the Preferences window, while playing ----
prefs=""
find_prefs() { prefs="$(window_named '^Preferences$')"; [ -n "$prefs" ]; }
stored() { grep -Eq "\"ScalingMode\": \"$1\"" "$settings"; }
# choose_scaling TITLE STORED: the mode titled TITLE chosen in the control, stored as STORED.
choose_scaling() {
  if [ -z "$prefs" ] || ! xdotool getwindowname "$prefs" >/dev/null 2>&1; then
    focus
    xdotool key ctrl+comma
    wait_for 10 "the Preferences window" find_prefs
  fi
  xdotool windowmove --sync "$prefs" 0 0
  focus "$prefs"
  # The control of the "Scaling:" row of the General pane; its list opens in a window of its own.
  opens_soon click "$prefs" 292 326 || return 1
  xdotool type --delay 60 "$1"
  xdotool key Return
  soon stored "$2" || return 1
  # Out of the way of the screenshots.
  xdotool windowmove --sync "$prefs" 1100 0
}
# Distinct colours in a stretch of the enlarged picture (grass, path and the cottage).
distinct() { shoot && python3 "$xwdtool" stats "$work/shot.xwd" 40 $((menu + 40)) 300 200 | sed -n 's/^distinct=//p'; }
# The picture in the mode just chosen: blended modes show half as many colours again as the
# jagged one around them, the jagged one a third fewer than the blended one before it.
jagged="$(distinct)"
blended=""
drawn_in() {
  grown || return 1
  local now
  now="$(distinct)"
  case "$1" in
    Jagged) above "$((blended * 2 / 3))" "$now" && jagged="$now" ;;
    *) above "$now" "$((jagged * 3 / 2))" && blended="$now" ;;
  esac
}
colours=()
for mode in Smooth:Smooth Jagged:Jagged HiDPI:Retina; do
  title="${mode%%:*}"
  wait_for 30 "the scaling mode $title stored from the Preferences window" choose_scaling "$title" "${mode#*:}"
  wait_for 10 "the grown field drawn in $title" drawn_in "$title"
  colours+=("$(distinct)")
done
echo "distinct colours: Smooth ${colours[0]}, Jagged ${colours[1]}, HiDPI ${colours[2]}"
above "${colours[0]}" "$((colours[1] * 3 / 2))" || fail "Smooth shows no more blended colours than Jagged"
above "${colours[2]}" "$((colours[1] * 3 / 2))" || fail "HiDPI shows no more blended colours than Jagged"

# ---- View, Smaller (Ctrl+-) zooms from 1.5 back to the layout's own size: the window shrinks by
# the field's change (840 × 720 to 560 × 480) ----
before="$(size_of)"
focus
xdotool key ctrl+minus
zoomed() {
  local now
  now="$(size_of)"
  # Within a pixel: the window manager may round the size it was given.
  local dw=$((${before%x*} - ${now%x*})) dh=$((${before#*x} - ${now#*x}))
  [ "$dw" -ge 279 ] && [ "$dw" -le 281 ] && [ "$dh" -ge 239 ] && [ "$dh" -le 241 ]
}
wait_for 10 "the window shrunk by View, Smaller (from $before)" zoomed

e2e_quit
echo "PASS: the play field grows with the window in every scaling mode, which the Preferences window switches while playing"
