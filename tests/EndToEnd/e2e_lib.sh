# The set-up most end-to-end scripts share, on top of e2e_common.sh (work folder, clean-up,
# failure reports, wait_for), sourced by them (bash, set -euo pipefail):
#
#   source e2e_lib.sh NAME XWDTOOL   # also starts openbox on $DISPLAY
#   e2e_start_server                 # the demo server; its address in $address
#   e2e_start_client PROFILE_JSON    # the client with a fresh profile; its main window in $window
#
# The caller sets $client and $server first.

xwdtool="$2"
# shellcheck source=e2e_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e_common.sh" "$1"
window=""
address=""

# The window's menu bar lies above the game picture: window y of the picture's top edge.
menu=20
shoot() { xwd -silent -id "$window" >"$work/shot.xwd" 2>/dev/null; }
# Share of a colour family in a region of the last shot: share "X Y W H" FAMILY → "0.1234".
share() { python3 "$xwdtool" stats "$work/shot.xwd" $1 | sed -n "s/^$2=//p"; }
above() { python3 -c "import sys; sys.exit(0 if float('$1') > float('$2') else 1)"; }
focus() { xdotool windowactivate --sync "${1:-$window}" 2>/dev/null || true; }
server_said() { grep -Fqx -- "$1" "$work/server.err"; }
sent() { grep -qF -- "command: $1" "$work/server.err"; }
# The number of log-ins the server has seen reaches $1.
logins_reach() { [ "$(grep -c " logged in$" "$work/server.err" || true)" -ge "$1" ]; }
# The game's window frame at the left edge, just below the menu bar. The update pane that comes
# before the welcome bar fills the whole window in the bar's light grey: by colour alone the pane
# passes for the bar, and a click meant for a button of the bar lands on the pane and is lost.
game_frame() { ! above "$(share "0 $((menu + 2)) 6 6" white)" 0.5; }
# The welcome bar's buttons: white at the top left of the picture, inside the game's frame.
# The bar slides down into view: it is in place, and its buttons where a click expects them, once
# two shots of it in a row agree.
welcome_bar() {
  shoot && game_frame && above "$(share "12 $((menu + 12)) 6 6" white)" 0.9 || return 1
  local first
  first="$(python3 "$xwdtool" stats "$work/shot.xwd" 12 "$menu" 480 100)"
  shoot && [ "$(python3 "$xwdtool" stats "$work/shot.xwd" 12 "$menu" 480 100)" = "$first" ]
}
# The welcome bar's row of buttons wherever it lies: the first white band from the top of the
# picture (toasts may lie above it), inside the game's frame. Sets row to its window y.
row=""
welcome_row() {
  shoot && game_frame || return 1
  local y
  for ((y = menu + 8; y < menu + 160; y += 4)); do
    if above "$(share "12 $y 6 4" white)" 0.9; then row=$y; return 0; fi
  done
  return 1
}
title_is() { xdotool getwindowname "$window" | grep -Eq "$1"; }
# The first visible window whose title matches; its id on standard output.
window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
# A line typed into the main window's text box and sent.
type_line() {
  focus
  xdotool type --delay 30 "$1"
  xdotool key Return
}

# The client's windows on the screen (mapped: its forms, menus, lists and prompts too), one id a
# line, sorted.
shown_windows() { xdotool search --onlyvisible --pid "$client_pid" 2>/dev/null | sort; }
# opens WHAT COMMAND...: runs the command (a click or key that opens a form, a menu, a list, a
# prompt) and waits until a window of the client that was not on the screen before is: only then
# has the client taken the input, and keys typed next go to what it opened. Its id in $opened.
opened=""
e2e_before=""
e2e_new_window() { opened="$(comm -13 <(printf '%s\n' "$e2e_before") <(shown_windows) | head -n 1)"; [ -n "$opened" ]; }
opens() {
  local what="$1"
  shift
  e2e_before="$(shown_windows)"
  "$@"
  wait_for 20 "$what" e2e_new_window
}
# opens_soon COMMAND...: the same inside a wait_for that gives the input again when nothing opens
# (see soon).
opens_soon() {
  e2e_before="$(shown_windows)"
  "$@"
  soon e2e_new_window
}
# Whether window $1 is no longer on the screen (a form closed, a menu gone).
not_shown() { ! shown_windows | grep -qx -- "$1"; }
# click WINDOW X Y: a left click at a point of the window.
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }

# Logs Tamsin in through the welcome bar's character form (its fourth button), waits for her name
# in the window title and for the form to have closed (it would keep the keyboard).
e2e_log_in_tamsin() {
  opens "the character form" click "$window" 290 $((menu + 29))
  local form="$opened"
  xdotool type --delay 30 Tamsin
  xdotool key Tab
  xdotool type --delay 30 tarnwick
  xdotool key Return
  wait_for 20 "Tamsin's name in the window title" title_is '^Tarnwick \(Tamsin\)'
  wait_for 10 "the character form to close" not_shown "$form"
  e2e_settled_in_play
}

# At a log-in the client shows its three side windows (inventory, players, text log) and then
# brings the main window forward again. The window manager may give the keyboard to each side
# window as it maps it, so keys typed before then can land in one of them: this waits until all
# three are on the screen and the main window has the keyboard again.
in_play_settled() {
  [ -n "$(window_named '^Inventory$')" ] && [ -n "$(window_named '^Players$')" ] &&
    [ -n "$(window_named '^Text Log$')" ] && [ "$(xdotool getactivewindow 2>/dev/null)" = "$window" ]
}
e2e_settled_in_play() { wait_for 20 "the side windows shown at log-in, the main window in front" in_play_settled; }

# Ctrl-Q pressed and held until the quit confirmation has shown for a second and a half (it asks
# for a second, counted from when it shows); the caller releases it with `xdotool keyup ctrl+q`.
e2e_hold_quit_keys() {
  focus
  opens "the quit confirmation" xdotool keydown ctrl+q
  sleep 1.5
}

# The profile's movie folder; movie_file: a movie in it; movie_counted N: its header counts more
# than N frames (the count is written when the recording ends).
movie_folder="$work/data/Tarnwick/Movies"
movie_file() { ls "$movie_folder/"*.twmov >/dev/null 2>&1; }
movie_counted() {
  python3 -c "
import glob, sys
data = open(glob.glob(sys.argv[1] + '/*.twmov')[0], 'rb').read()
sys.exit(0 if int.from_bytes(data[8:12], 'big') > int(sys.argv[2]) else 1)" "$movie_folder" "$1"
}
# e2e_stop_movie N: \RECORD OFF, then the finished movie counts more than N frames.
e2e_stop_movie() {
  type_line '\record off'
  wait_for 10 "the finished movie's frame count" movie_counted "$1"
}
# e2e_record_movie SECONDS: \RECORD ON, SECONDS of play, then \RECORD OFF and a finished movie of
# more than 3 frames.
e2e_record_movie() {
  type_line '\record on'
  wait_for 10 "a movie file in the movie folder" movie_file
  sleep "$1"
  e2e_stop_movie 3
}

openbox >/dev/null 2>&1 &
wm_pid=$!

e2e_start_server() {
  "$server" >"$work/server.out" 2>"$work/server.err" &
  server_pid=$!
  wait_for 10 "the demo server's address" grep -q . "$work/server.out"
  address="$(head -n 1 "$work/server.out")"
}

# e2e_start_client PROFILE_JSON [VAR=VALUE...]: the profile's settings ("UserDefaults.json"; "-"
# keeps the profile of the client run before), then extra environment for the client.
e2e_start_client() {
  mkdir -p "$work/config/Tarnwick" "$work/data"
  [ "$1" = - ] || printf '%s\n' "$1" >"$work/config/Tarnwick/UserDefaults.json"
  shift
  env QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work" "$@" \
    "$client" --server "$address" >"$work/client.log" 2>&1 &
  client_pid=$!
  e2e_find_main() { window="$(window_named '^Tarnwick')"; [ -n "$window" ]; }
  wait_for 20 "the main window" e2e_find_main
}

# e2e_start_with_macros TEXT [SETTINGS]: the demo server, then the client with a macro folder
# ($macros, recorded as the "MacroFolder" folder bookmark: path, device, inode) in which each demo
# character's file holds TEXT (printf format); SETTINGS are more members of the settings object.
e2e_start_with_macros() {
  e2e_start_server
  macros="$work/macros"
  mkdir -p "$macros"
  local character
  for character in Pip Wren; do
    # shellcheck disable=SC2059
    printf "$1" >"$macros/$character"
  done
  local device inode
  read -r device inode < <(stat -c '%d %i' "$macros")
  e2e_start_client "$(printf '{ "DelayQuittingWhilePlaying": false, "MacroFolder": {"path": "%s", "device": %s, "inode": %s}%s }' \
    "$macros" "$device" "$inode" "${2:+, $2}")" UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=0"
}

# The demo button is the first of the welcome bar, which shows once the data files are in: a demo
# character (Pip or Wren) logs in.
e2e_demo_login() {
  wait_for 40 "the welcome bar" welcome_row
  click "$window" 30 $((row + 17))
  wait_for 30 "a demo character logged in" title_is '^Tarnwick \((Pip|Wren)\)'
  wait_for 10 "the log-in at the server" logins_reach 1
  e2e_settled_in_play
}

# Ctrl-Q in the main window; the client must end (see e2e_wait_exit) with status 0.
e2e_quit() {
  focus
  xdotool key ctrl+q
  e2e_wait_exit
}

# The client must end within 15 s (times the slack) with status 0.
e2e_wait_exit() {
  local deadline=$((SECONDS + $(e2e_limit 15))) reporting=0
  while kill -0 "$client_pid" 2>/dev/null; do
    # A sanitizer writing its report takes its time to name the frames: let it finish, so the
    # failure below shows where the client went wrong.
    if [ "$reporting" = 0 ] && grep -q "ERROR: .*Sanitizer" "$work/client.log" 2>/dev/null; then
      reporting=1
      deadline=$((SECONDS + 100))
    fi
    [ "$SECONDS" -lt "$deadline" ] || fail "the client did not quit within $(e2e_limit 15) s"
    sleep 0.25
  done
  local status=0
  wait "$client_pid" || status=$?
  client_pid=""
  [ "$status" -eq 0 ] || fail "the client exited with status $status"
}
