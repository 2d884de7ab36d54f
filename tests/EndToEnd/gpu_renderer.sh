#!/usr/bin/env bash
# End to end: the GPU renderer on screen. The real client starts with "UsePrototypeRenderer" on,
# on the X display in $DISPLAY (Mesa's GLX there: llvmpipe), against the demo server, under a
# real window manager with real input through xdotool.
#
#   gpu_renderer.sh TARNWICK DEMO_SERVER XWDTOOL
#
# The character form logs Tamsin in; the play field shows the demo scene drawn through
# OpenGL (checked by the colours of a screenshot, with Mesa's driver loaded in the client). While
# playing, the Preferences window (from the menu's shortcut) switches the lighting control to
# "Normal", which turns the GPU renderer off: the setting is stored and the scene is still drawn;
# switched back to the "Experimental OpenGL Renderer", the scene is drawn again. Before the first
# switch and after each one the held button walks and the server sees it. Ctrl-Q quits with
# status 0. On failure the screen is left as e2e-gpu-failure.png in the working folder.
set -euo pipefail

client="$1"
server="$2"
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh" gpu "$3"
prefs=""
settings="$work/config/Tarnwick/UserDefaults.json"

e2e_start_server
# GLX's vendor libraries are unloaded at exit with allocations of their own still held, which a
# sanitizer build's leak checker can only list as unknown modules: leaks are not checked here.
# The offer to save Tamsin's password would lie over the top of the play field; it is not asked for.
e2e_start_client '{ "DelayQuittingWhilePlaying": false, "UsePrototypeRenderer": true, "NeverRememberCharacters": ["Tamsin"] }' \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# Found again before each shot: the window is made anew when its first GL surface appears (Qt
# then composes the window through OpenGL), and a click meant for the welcome bar that meets the
# window while it is made anew is not taken (e2e_bar_click clicks again). A shot is written whole
# before it is read: the checks below read shots while the next one is taken.
find_main() { window="$(window_named '^Tarnwick')"; [ -n "$window" ]; }
shoot() {
  find_main && xwd -silent -id "$window" >"$work/shot.xwd.new" 2>/dev/null && mv "$work/shot.xwd.new" "$work/shot.xwd"
}

# ---- the character form (the welcome bar's fourth button) logs Tamsin in; the GPU renderer
# draws the scene ----
e2e_log_in_tamsin
# Mostly grass, some pond water, the campfire's red; right of the side windows that open with a
# log-in and below the top bar's toasts.
scene() {
  find_main || return 1
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowraise "$window"
  shoot || return 1
  local stats green blue red
  stats="$(python3 "$xwdtool" stats "$work/shot.xwd" 140 $((menu + 110)) 430 370)"
  green="$(sed -n 's/^green=//p' <<<"$stats")"
  blue="$(sed -n 's/^blue=//p' <<<"$stats")"
  red="$(sed -n 's/^red=//p' <<<"$stats")"
  above "$green" 0.5 && above "$blue" 0.01 && above "$red" 0.001
}
wait_for 30 "the scene drawn by the GPU renderer" scene
# The picture came through OpenGL: the client has Mesa's driver loaded.
grep -Eq '_dri\.so|libgallium' "/proc/$client_pid/maps" || fail "no OpenGL driver in the client: the GPU renderer did not start"

# ---- the held left button walks: the server sees the movement (a datagram with the button
# down; a play field that lost its steering sends the pointer at 0,0 and no button) ----
# Held again while the server sees nothing: the press can meet the window just as it comes to
# the front.
walk() {
  local before deadline
  before="$(movements)"
  find_main || return 1
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  xdotool mousemove --window "$window" 420 $((menu + 120)) mousedown 1
  sleep 1
  xdotool mouseup 1
  deadline=$((SECONDS + 3))
  until [ "$(movements)" -gt "$before" ]; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.25
  done
}
wait_for 30 "movement at the server while the GPU renderer draws" walk

# ---- the lighting control of the Preferences window switches the renderer while playing ----
stored() { grep -Eq "\"UsePrototypeRenderer\": $1" "$settings"; }
# Chooses the lighting control's entry that begins with $1 (the list searches as one types).
choose_lighting() {
  if [ -z "$prefs" ] || ! xdotool getwindowname "$prefs" >/dev/null 2>&1; then
    find_main || true
    xdotool windowactivate --sync "$window" 2>/dev/null || true
    xdotool key ctrl+comma
    find_prefs() { prefs="$(xdotool search --onlyvisible --name '^Preferences$' 2>/dev/null | head -n 1)"; [ -n "$prefs" ]; }
    wait_for 10 "the Preferences window" find_prefs
  fi
  xdotool windowactivate --sync "$prefs" 2>/dev/null || xdotool windowraise "$prefs"
  # The control of the "Lighting:" row of the General pane; its list opens in a window of its own.
  opens_soon click "$prefs" 292 298 || return 1
  xdotool type --delay 60 "$1"
  xdotool key Return
}

# Chooses again while the setting does not follow (a click can come before the window is ready).
switch_to() {
  choose_lighting "$1"
  local deadline=$((SECONDS + 3))
  until stored "$2"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.25
  done
}
# The window stays where it is, at its size, through every switch (the same X window: a window
# made anew lands wherever the window manager puts new windows).
frame_of() { xdotool getwindowgeometry "$window" | sed -n 's/.*\(Position\|Geometry\): \([0-9x,]*\).*/\2/p' | tr '\n' ' '; }
wait_for 5 "the main window" find_main
main_window="$window"
xdotool windowmove --sync "$window" 120 70
frame="$(frame_of)"
same_frame() {
  find_main && [ "$window" = "$main_window" ] || fail "the renderer switch made the main window anew"
  [ "$(frame_of)" = "$frame" ] || fail "the renderer switch moved or sized the main window: $frame became $(frame_of)"
}

wait_for 30 "the GPU renderer switched off in the settings (the lighting control set to Normal)" switch_to N false
sleep 1  # the play field is rebuilt on the GUI thread after the setting changed
wait_for 30 "the demo scene drawn by the software renderer" scene
same_frame
wait_for 30 "movement at the server after the switch to the software renderer" walk

wait_for 30 "the GPU renderer switched on again in the settings" switch_to E true
sleep 1
wait_for 30 "the demo scene drawn by the GPU renderer again" scene
same_frame
wait_for 30 "movement at the server after the switch back to the GPU renderer" walk

# ---- Ctrl-Q quits ----
wait_for 5 "the main window" find_main
e2e_quit
echo "PASS: the GPU renderer draws the demo scene and the Preferences window switches renderers while playing, the window keeping its place and size and the held button walking with each renderer"
