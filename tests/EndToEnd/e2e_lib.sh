# The set-up most end-to-end scripts share, on top of e2e_common.sh (work folder, clean-up,
# failure reports, wait_for), sourced by them (bash, set -euo pipefail):
#
#   source e2e_lib.sh NAME XWDTOOL   # also starts openbox on $DISPLAY, and waits until it runs
#                                    # with its key bindings taken
#   e2e_start_server [OPTION...]     # the demo server; its address in $address
#   e2e_start_client PROFILE_JSON    # the client with a fresh profile; its main window in $window
#
# The caller sets $client and $server first. Keys for the window manager go through e2e_wm_key:
#
#   e2e_wm_key KEYS PROPERTY VALUE   # e.g. e2e_wm_key super+d _NET_SHOWING_DESKTOP 1: pressed
#                                    # (again) until openbox records that it acted on them
#
# Every click on a button of the welcome bar goes through e2e_bar_click (see there):
#
#   e2e_bar_click WHAT X ROW CHECK... # waits for the bar to stand, clicks the button at window
#                                     # x X in its row ROW (1: the top one), and clicks again
#                                     # while CHECK (what the click must start) fails
#   e2e_bar_opens WHAT X ROW          # the same for a button that opens a name and password
#                                     # form, until the screen shows it; its id in $opened
#   e2e_demo_click [N]                # "Play the Demo", until the server has seen N log-ins
#   e2e_demo_login                    # "Play the Demo", then play settled (the first log-in)
#
# e.g. e2e_bar_click "Tamsin's log-in" 290 1 logins_reach 1; the returning welcome's buttons are
# in a column at its right: set bar_column=445 bar_rows=3 first (see bar_stands). A click at a new
# kind of bar needs its column (window x through every row of its buttons, clear of their text)
# and its number of rows there.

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
# How many times the server has seen mouse-led movement start.
movements() { grep -cx "moving" "$work/server.err" || true; }
# The main window's size, "WIDTHxHEIGHT".
size_of() { xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: \([0-9x]*\).*/\1/p'; }
# The number of log-ins the server has seen reaches $1.
logins_reach() { [ "$(grep -c " logged in$" "$work/server.err" || true)" -ge "$1" ]; }
# The game's window frame at the left edge, just below the menu bar. The update pane that comes
# before the welcome bar fills the whole window in the bar's light grey: by colour alone the pane
# passes for the bar, and a click meant for a button of the bar lands on the pane and is lost.
game_frame() { ! above "$(share "0 $((menu + 2)) 6 6" white)" 0.5; }
# The welcome bar stands: it has slid down into view and its buttons are where the clicks
# expect them. The bar slides in drawn, hanging from its lower edge, so while it slides its lower
# row of buttons passes through the places of the upper one ("Transfer From Another Computer"
# where "Play the Demo" will be), and on a starved machine a frame can stand still mid-slide for
# seconds: neither a light point nor two shots alike say that it has arrived. It has when the
# column through its rows of buttons ($bar_column, window x, clear of their text) crosses
# $bar_rows buttons, each whole (both its edges in view: the band's upper edge cuts the top one
# while the bar slides) and all of one height, and reads the same in three shots 0.2 s apart.
# Sets bar_seen to the buttons' "TOP BOTTOM" window y, top one first.
# The first-run bar: two rows, at its left edge; the returning welcome: three buttons in a column
# at its right (bar_column=445 bar_rows=3).
bar_column=21
bar_rows=2
bar_seen=""
bar_whole() { shoot && bar_in_shot; }
# bar_whole on the shot already taken.
bar_in_shot() {
  game_frame || return 1
  local buttons
  buttons="$(python3 "$xwdtool" buttons "$work/shot.xwd" "$bar_column" $((menu + 1)) 300)" || return 1
  [ -n "$buttons" ] && [ "$(wc -l <<<"$buttons")" -eq "$bar_rows" ] && ! grep -q cut <<<"$buttons" || return 1
  # Heights alike within a pixel.
  awk 'NR == 1 { low = $2 - $1; high = low } { h = $2 - $1; if (h < low) low = h; if (h > high) high = h }
       END { exit high - low > 1 }' <<<"$buttons" || return 1
  bar_seen="$buttons"
}
bar_stands() {
  bar_whole || return 1
  local first="$bar_seen" _
  for _ in 1 2; do
    sleep 0.2
    bar_whole && [ "$bar_seen" = "$first" ] || return 1
  done
}
# Kept for the scripts that only wait for the bar (after leaving a game, a repaired file).
welcome_bar() { bar_stands; }

# e2e_bar_click WHAT X ROW CHECK...: clicks the welcome bar's button at window x X in the bar's
# row ROW of buttons (its middle, as bar_stands found it: toasts above the bar push it down) once
# the bar stands, then waits for CHECK..., what the click must start (the log-in at the server, a
# name in the title, a form: WHAT names it). A click the client did not take (or that
# met the bar in a state the check above missed) starts nothing: when CHECK has not come true
# within 3 s (times the slack) and the bar still stands, the bar is clicked again. A click that
# was taken makes the bar leave or opens a window over it, so it is not clicked twice; nor while
# a popup (a form) that a click opened is on the screen, drawn or not yet: a click outside a popup
# only closes it, and the next would open another. Fails when
# the bar has not stood within 40 s, or CHECK has not come true within 20 s of the first click
# (both times the slack). $e2e_before holds the client's windows before the first click (see
# e2e_new_window): a window the first click opens late still counts.
e2e_bar_click() {
  local what="$1" x="$2" row="$3" y
  shift 3
  local limit again=0 clicks=0 waiting="the welcome bar to stand, for $1"
  limit="$(e2e_limit 40)"
  local deadline=$((SECONDS + limit))
  until [ "$clicks" -gt 0 ] && "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out waiting for $waiting ($limit s, $clicks clicks on the welcome bar)"
    [ -z "$client_pid" ] || kill -0 "$client_pid" 2>/dev/null || fail "the client ended while waiting for $waiting"
    if [ "$SECONDS" -ge "$again" ] && ! { [ "$clicks" -gt 0 ] && e2e_popup_opened; } && bar_stands; then
      [ "$clicks" = 0 ] || echo "e2e: $what did not follow click $clicks on the welcome bar; clicking again" >&2
      y="$(awk -v row="$row" 'NR == row { print int(($1 + $2) / 2) }' <<<"$bar_seen")"
      [ -n "$y" ] || fail "the welcome bar has no row $row of buttons"
      [ "$clicks" -gt 0 ] || e2e_before="$(shown_windows)"
      click "$window" "$x" "$y"
      if [ "$clicks" = 0 ]; then
        waiting="$what"
        limit="$(e2e_limit 20)"
        deadline=$((SECONDS + limit))
      fi
      clicks=$((clicks + 1))
      again=$((SECONDS + $(e2e_limit 3)))
    else
      sleep 0.25
    fi
  done
}
# e2e_bar_opens WHAT X ROW: e2e_bar_click for a button that opens a name and password form (the
# character form, the account form); its id in $opened once the screen shows it (e2e_new_form).
e2e_bar_opens() { e2e_bar_click "$1" "$2" "$3" e2e_new_form; }
# The play field shows the demo scene: mostly grass, some pond water (below the top bar's toasts
# and right of where the side windows open with a log-in).
scene() {
  shoot || return 1
  above "$(share "140 $((menu + 110)) 430 370" green)" 0.5 && above "$(share "140 $((menu + 110)) 430 370" blue)" 0.01
}
# A movie's frame: a drawn picture (many colours) in place of the welcome bar. One shot a look: a
# movie is on screen for a few seconds, and on a starved machine each shot and reading of it takes
# a good part of a second. Whatever bar stood before the movie has gone once it plays, so no whole
# bar in the one shot is enough.
movie_frame() {
  shoot || return 1
  ! bar_in_shot && [ "$(python3 "$xwdtool" stats "$work/shot.xwd" 140 $((menu + 110)) 430 370 |
    sed -n 's/^distinct=//p')" -gt 20 ]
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
# form_shown ID: window ID is a name and password form as the screen shows it: a window at the
# top level that the window manager leaves alone (override-redirect, as the forms are), and in the
# screen's picture of its place (xwdtool.py screen: what the screen shows, not the window's own
# contents) its two text fields' white backgrounds on a form that is not black (its labels, dark,
# would not be read on black). A form is mapped before it is drawn, and keys typed into it before
# then may be lost: a check that it is there is a look at the screen.
form_shown() {
  local info x y width height
  info="$(xwininfo -id "$1" 2>/dev/null)" || return 1
  grep -q "Override Redirect State: yes" <<<"$info" && grep -q "Map State: IsViewable" <<<"$info" || return 1
  x="$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")"
  y="$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")"
  width="$(sed -n 's/^ *Width: *//p' <<<"$info")"
  height="$(sed -n 's/^ *Height: *//p' <<<"$info")"
  python3 "$xwdtool" screen "$work/screen.xwd" || return 1
  [ "$(python3 "$xwdtool" fields "$work/screen.xwd" "$x" "$y" "$width" "$height" | wc -l)" -eq 2 ] &&
    ! above "$(python3 "$xwdtool" stats "$work/screen.xwd" "$x" "$y" "$width" "$height" | sed -n 's/^black=//p')" 0.2
}
# e2e_popup_opened: a window of the client not on the screen before (see e2e_new_window) is one that
# the window manager leaves alone (override-redirect: a form, a menu).
e2e_popup_opened() {
  local id
  for id in $(comm -13 <(printf '%s\n' "$e2e_before") <(shown_windows)); do
    grep -q "Override Redirect State: yes" <<<"$(xwininfo -id "$id" 2>/dev/null)" && return 0
  done
  return 1
}
# e2e_new_form: a window of the client not on the screen before (see e2e_new_window) is a name and
# password form, drawn (form_shown); its id in $opened. Another window that a click opened (a
# wizard, a menu) is no form.
e2e_new_form() {
  local id
  for id in $(comm -13 <(printf '%s\n' "$e2e_before") <(shown_windows)); do
    if form_shown "$id"; then
      opened="$id"
      return 0
    fi
  done
  return 1
}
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
  e2e_bar_opens "the character form" 290 1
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

# e2e_auto_repeat DELAY INTERVAL: the keyboard's auto-repeat on for the display, its first repeat
# DELAY ms after a key goes down and then one every INTERVAL ms (what `xset r rate` sets).
e2e_auto_repeat() {
  python3 - "$1" "$2" <<'PY' || fail "could not set the keyboard's auto-repeat"
import ctypes, ctypes.util, sys
x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
display = x11.XOpenDisplay(None)
if not display:
    sys.exit(1)
use_core_keyboard = 0x100
x11.XAutoRepeatOn.argtypes = [ctypes.c_void_p]
x11.XAutoRepeatOn(display)
x11.XkbSetAutoRepeatRate.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint]
ok = x11.XkbSetAutoRepeatRate(display, use_core_keyboard, int(sys.argv[1]), int(sys.argv[2]))
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay(display)
sys.exit(0 if ok else 1)
PY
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

# The window manager's state as it records it on the root window: root_property NAME → its value
# ("0", "1", ...; nothing while the property is not there).
root_property() { xprop -root -notype "$1" 2>/dev/null | sed -n 's/^[^=]* = //p'; }
root_reads() { [ "$(root_property "$1")" = "$2" ]; }

# e2e_press KEYS: KEYS (xdotool's names joined by "+", e.g. super+d) pressed in order and released
# in reverse, handed to the X server in one piece. xdotool sends each key event on its own, and on a
# starved machine it can stall between a key's press and its release for longer than the display's
# auto-repeat delay: the server then repeats the key, and a window manager's toggle (Super+D) flips
# back and forth as often as it repeats. Handed over whole, the release is taken with the press,
# before the server's repeat timer can run.
e2e_press() {
  python3 - "$1" <<'PY' || fail "could not press $1"
import ctypes, ctypes.util, sys
x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no display")
# xdotool's names for the modifiers.
aliases = {"super": "Super_L", "ctrl": "Control_L", "control": "Control_L", "alt": "Alt_L", "shift": "Shift_L"}
codes = []
for name in sys.argv[1].split("+"):
    code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(aliases.get(name.lower(), name).encode()))
    if not code:
        sys.exit(f"no key on the keyboard for {name}")
    codes.append(code)
for code in codes:
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
for code in reversed(codes):
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
x11.XSync(display, 0)
PY
}

# e2e_wm_key KEYS PROPERTY VALUE: KEYS for the window manager (e2e_press), until the root window's
# PROPERTY, where the manager records what they did (_NET_SHOWING_DESKTOP for Super+D,
# _NET_CURRENT_DESKTOP for Super+F1, Super+F2), reads VALUE. Keys the manager did not take go to
# the window that has the keyboard (a "d" typed into the client), and leave PROPERTY as it was:
# they are pressed again, three times at most, while PROPERTY reads what it did before; a PROPERTY
# that changed to anything else fails at once.
e2e_wm_key() {
  local keys="$1" property="$2" value="$3" before now presses=0
  before="$(root_property "$property")"
  [ "$before" != "$value" ] || fail "the window manager's $property reads $value before $keys"
  while :; do
    kill -0 "$wm_pid" 2>/dev/null || wm_ended "before $keys"
    e2e_press "$keys"
    presses=$((presses + 1))
    if soon root_reads "$property" "$value"; then return 0; fi
    now="$(root_property "$property")"
    [ "$now" = "$before" ] || fail "$keys left the window manager's $property at '$now', not $value"
    [ "$presses" -lt 3 ] ||
      fail "the window manager did not take $keys ($presses presses, its $property still '$before'): they went to the window with the keyboard"
    echo "e2e: the window manager did not take $keys (its $property still '$before'); pressing them again" >&2
  done
}

# wm_ended WHEN: fails for openbox having ended (WHEN: "at its start", "before super+d"), with its
# status and its own words (another window manager on the display, a display it could not open).
wm_ended() {
  local status=0 said
  wait "$wm_pid" || status=$?
  said="$(tail -n 20 "$work/openbox.log" 2>/dev/null)" || true
  # Gone: its output is in the message, not again in the report's own section for it.
  wm_pid=""
  fail "openbox ended $1 with status $status (above 128: killed by signal status - 128); it said:${said:+$'\n'}${said:- nothing}"
}
# openbox runs on the display: the root window's _NET_SUPPORTING_WM_CHECK names a window of it that
# names itself the same way (a manager that has died leaves no such window behind).
wm_runs() {
  if ! kill -0 "$wm_pid" 2>/dev/null; then
    # On a busy machine openbox's first connection to a server that already answers other
    # clients fails now and then ("Failed to open the display"); that is openbox's start, not
    # the client under test, so it is started again, a few times at most and saying so.
    if [ "$wm_starts" -lt 3 ] && grep -q "Failed to open the display" "$work/openbox.log" 2>/dev/null; then
      wait "$wm_pid" 2>/dev/null || true
      echo "e2e: openbox could not open the display at its start; starting it again" >&2
      wm_start
      return 1
    fi
    wm_ended "at its start"
  fi
  local check
  check="$(xprop -root -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # //p')"
  [ -n "$check" ] && [ "$(xprop -id "$check" -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null | sed -n 's/.*window id # //p')" = "$check" ]
}
# wm_key_soon KEYS PROPERTY VALUE: KEYS pressed, and PROPERTY reads VALUE soon after.
wm_key_soon() { e2e_press "$1" && soon root_reads "$2" "$3"; }
# Nothing on the screen but openbox's check window (a point off the screen): the desktop's name,
# which openbox shows in the middle of the screen for a moment after a switch, has gone again and
# covers no window that a screenshot reads.
wm_screen_clear() {
  local id shown=0
  for id in $(xwininfo -root -children 2>/dev/null | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p'); do
    ! grep -q "Map State: IsViewable" <<<"$(xwininfo -id "$id" 2>/dev/null)" || shown=$((shown + 1))
  done
  [ "$shown" -le 1 ]
}
# The scripts start the client at once and give the window manager keys (Super+D) and requests
# (to activate, minimize, close a window): openbox must run, its key bindings taken, first. It
# claims the screen before it grabs its keys, and a key pressed in between goes to whatever window
# has the keyboard: a binding has taken when its key does what it should (Super+F2: the second
# desktop, Super+F1: back to the first; no window of the client is there yet to take them).
wm_starts=0
wm_start() {
  wm_starts=$((wm_starts + 1))
  openbox >"$work/openbox.log" 2>&1 &
  wm_pid=$!
}
wm_start
wait_for 20 "openbox to take the display" wm_runs
wait_for 20 "openbox's key bindings (Super+F2: the second desktop)" wm_key_soon super+F2 _NET_CURRENT_DESKTOP 1
wait_for 10 "openbox's key bindings (Super+F1: the first desktop)" wm_key_soon super+F1 _NET_CURRENT_DESKTOP 0
wait_for 10 "openbox's desktop name to leave the screen" wm_screen_clear

# e2e_start_server [OPTION...]: the demo server, with its options (--busy, --stall-updates).
e2e_start_server() {
  "$server" "$@" >"$work/server.out" 2>"$work/server.err" &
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

# e2e_demo_click [N]: "Play the Demo", the welcome bar's first button (the bar shows once the
# data files are in), until the server has seen N log-ins (default: one more than now).
e2e_demo_click() {
  local logins="${1:-$(($(grep -c " logged in$" "$work/server.err" || true) + 1))}"
  e2e_bar_click "log-in number $logins at the server (the demo button)" 30 1 logins_reach "$logins"
}
# The demo button: a demo character (Pip or Wren) logs in, and play settles.
e2e_demo_login() {
  e2e_demo_click
  wait_for 30 "a demo character logged in" title_is '^Tarnwick \((Pip|Wren)\)'
  e2e_settled_in_play
}

# Ctrl-Q in the main window; the client must end (see e2e_wait_exit) with status 0.
e2e_quit() {
  focus
  xdotool key ctrl+q
  e2e_wait_exit
}

# e2e_timed_exit SINCE LIMIT: after the quit's keys at SINCE (a `date +%s.%N`), waits for the client
# to end, and prints when its windows went and when the process ended; fails when the client still
# runs LIMIT seconds after SINCE or ends with another status than 0.
e2e_timed_exit() {
  local since="$1" limit="$2" hidden="" ended status=0
  while kill -0 "$client_pid" 2>/dev/null; do
    if [ -z "$hidden" ] && [ -z "$(window_named '^Tarnwick')" ]; then hidden=$(date +%s.%N); fi
    above "$(python3 -c "print($(date +%s.%N) - $since)")" "$limit" && fail "the client still runs $limit s after the quit"
    sleep 0.02
  done
  ended=$(date +%s.%N)
  [ -n "$hidden" ] || hidden=$ended
  python3 -c "print('windows hidden after %.2f s, process ended after %.2f s' % ($hidden - $since, $ended - $since))"
  wait "$client_pid" || status=$?
  client_pid=""
  [ "$status" -eq 0 ] || fail "the client exited with status $status"
  above "$limit" "$(python3 -c "print($ended - $since)")" || fail "quitting took more than $limit s"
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
