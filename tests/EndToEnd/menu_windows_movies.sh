#!/usr/bin/env bash
# End to end: the menus' window, item and movie commands, on the X display in $DISPLAY.
#
#   menu_windows_movies.sh TARNWICK DEMO_SERVER XWDTOOL
#
# With several game sessions off, the Game menu opened with the mouse has no "New Game Session";
# ticking "Allow several game sessions at once" in the Advanced pane of the preferences adds it to
# the menu at once (one row more), and choosing it with the mouse opens a second main window.
# A demo character logs in twice (the second time through "Leave Game" and the demo button): each
# time its side windows open and the main window stays in front with the keyboard. Each side
# window, closed, comes back from its item in the Window menu. A digit pressed right after a click
# on the cloak in the inventory binds hot key 3 to it; Ctrl-3 in the main window then equips it
# (the server receives "\EQUIP 102 1"). "Record Movie" in the Game menu starts a recording, \RECORD
# OFF ends it; still playing, "Open Movie…" shows the open panel, and the movie's path typed into
# it plays the movie in a main window of its own, whose picture changes from frame to frame.
set -euo pipefail

client="$1"
server="$2"
source "$(dirname "$0")/e2e_lib.sh" menus "$3"

e2e_start_server
e2e_start_client '{ "DelayQuittingWhilePlaying": false, "EnableMultipleGameSessions": false }'

wait_for 40 "the welcome bar" welcome_bar

# ---- the Game menu follows the several-sessions setting ----
# The open menu: the client's one mapped, override-redirect window at the top level (the window
# manager keeps one of its own); its geometry as "X Y HEIGHT".
open_menu=""
find_open_menu() {
  local id info
  for id in $(xwininfo -root -children | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p'); do
    info="$(xwininfo -id "$id" 2>/dev/null)" || continue
    grep -q '^xwininfo: Window id: .* "Tarnwick"$' <<<"$info" && grep -q "Map State: IsViewable" <<<"$info" &&
      grep -q "Override Redirect State: yes" <<<"$info" || continue
    open_menu="$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info") $(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info") $(sed -n 's/^ *Height: *//p' <<<"$info")"
    return 0
  done
  return 1
}
# Opens the Game menu with a click on its title in the menu bar.
open_game_menu() {
  focus
  xdotool mousemove --window "$window" 20 10 click 1
  wait_for 10 "the Game menu to open" find_open_menu
  # Drawn and placed: the same geometry twice in a row.
  local seen=""
  until [ "$seen" = "$open_menu" ]; do seen="$open_menu"; sleep 0.3; find_open_menu || true; done
}
prefs=""
find_prefs() { prefs="$(window_named '^Preferences$')"; [ -n "$prefs" ]; }
open_game_menu
read -r _ _ without <<<"$open_menu"
# From the open menu up to its last item (Quit), then past the separator to "Preferences…".
xdotool key Up Up Return
wait_for 10 "the preferences window" find_prefs
focus "$prefs"
# The Advanced item of the toolbar, then, once its pane shows (the pane's picture changes), the
# several-sessions box's label.
pane() { xwd -silent -id "$prefs" >"$work/prefs.xwd" 2>/dev/null && python3 "$xwdtool" stats "$work/prefs.xwd" 10 60 300 200; }
general_pane=""
# A window being mapped may not give a picture yet.
general_look() { general_pane="$(pane)" && [ -n "$general_pane" ]; }
wait_for 10 "a picture of the preferences window" general_look
xdotool mousemove --window "$prefs" 180 14 click 1
advanced_pane() { local now; now="$(pane)" && [ -n "$now" ] && [ "$now" != "$general_pane" ]; }
wait_for 10 "the Advanced pane of the preferences" advanced_pane
xdotool mousemove --window "$prefs" 129 109 click 1
stored_on() {
  python3 - "$work/config/Tarnwick/UserDefaults.json" <<'PY'
import json, sys
sys.exit(0 if json.load(open(sys.argv[1])).get("EnableMultipleGameSessions") is True else 1)
PY
}
wait_for 10 "the several-sessions setting stored" stored_on
# It stays on: further down, a movie opened while the only session plays live gets a window of its
# own.
python3 "$(dirname "$0")/close_window.py" "$prefs"
# No key is pressed in between: a key would refresh the menu by itself.
open_game_menu
read -r _ _ with <<<"$open_menu"
[ "$with" -gt "$without" ] || fail "the Game menu has no row more ($with, before $without)"
# Its first row is "New Game Session": chosen with the mouse, it opens a second main window.
read -r menu_x menu_y _ <<<"$open_menu"
xdotool mousemove $((menu_x + 40)) $((menu_y + 12)) click 1
main_windows() { [ "$(xdotool search --onlyvisible --name '^Tarnwick' 2>/dev/null | wc -l)" -eq "$1" ]; }
wait_for 10 "a second main window from New Game Session" main_windows 2
second=""
find_second() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Tarnwick' 2>/dev/null); do
    [ "$id" = "$window" ] || second="$id"
  done
  [ -n "$second" ]
}
wait_for 10 "the second main window's id" find_second
# Whether a window is mapped and shows, asked of the window itself: a search of every window can
# miss one while others come and go.
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable"; }
gone() { ! viewable "$1"; }
# Asked again while it stays: a window just made may not take the request yet.
close_second() {
  python3 "$(dirname "$0")/close_window.py" "$second"
  soon gone "$second"
}
wait_for 10 "the second main window to close" close_second
demo_login() {
  e2e_demo_click "$1"
  wait_for 20 "a demo character's name in the window title" title_is '^Tarnwick \((Pip|Wren)\)'
}

# chosen_from_menu MENU ITEM: the menu's item by their mnemonic letters.
chosen_from_menu() {
  focus
  opens "the menu of Alt-$1" xdotool key "alt+$1"
  xdotool key "$2"
}

inventory=""
players=""
logger=""
find_side_windows() {
  inventory="$(window_named '^Inventory$')"
  players="$(window_named '^Players$')"
  logger="$(window_named '^Text Log$')"
  [ -n "$inventory" ] && [ -n "$players" ] && [ -n "$logger" ]
}
# The main window is the active one and above each side window (the window manager's stacking
# list runs from bottom to top).
main_in_front() {
  [ "$(xdotool getactivewindow 2>/dev/null)" = "$window" ] || return 1
  local stacking main_at side at
  stacking="$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*#//' | tr -d ' ' | tr ',' '\n' |
    while read -r id; do printf '%d\n' "$id"; done)"
  main_at="$(grep -nx "$window" <<<"$stacking" | cut -d: -f1)"
  for side in "$inventory" "$players" "$logger"; do
    at="$(grep -nx "$side" <<<"$stacking" | cut -d: -f1)"
    [ -n "$main_at" ] && [ -n "$at" ] && [ "$main_at" -gt "$at" ] || return 1
  done
}

# ---- log in, leave, log in again: the side windows open, the main window stays in front ----
viewable "$second" && fail "the closed second main window shows again"
demo_login 1
wait_for 20 "the side windows" find_side_windows
wait_for 10 "the main window in front of the side windows after the log-in" main_in_front
chosen_from_menu g l
wait_for 15 "the welcome bar after leaving the game" welcome_bar
demo_login 2
wait_for 20 "the side windows" find_side_windows
# The side windows were already open: what the log-in does to them settles first.
sleep 1.5
wait_for 10 "the main window in front of the side windows after the second log-in" main_in_front

# ---- each side window, closed, comes back from its item in the Window menu ----
hidden() { [ -z "$(xdotool search --onlyvisible --name "$1" 2>/dev/null)" ]; }
shown_and_active() {
  local id
  id="$(window_named "$1")"
  [ -n "$id" ] && [ "$(xdotool getactivewindow 2>/dev/null)" = "$id" ]
}
for entry in "i ^Inventory$" "p ^Players$" "t ^Text Log$"; do
  letter="${entry%% *}"
  title="${entry#* }"
  side="$(window_named "$title")"
  # Closed as its title bar's close button does.
  close_side() {
    python3 "$(dirname "$0")/close_window.py" "$side"
    soon hidden "$title"
  }
  wait_for 10 "the window $title to close" close_side
  chosen_from_menu w "$letter"
  wait_for 10 "the window $title back from the Window menu" shown_and_active "$title"
done
find_side_windows || fail "a side window went missing"

# ---- a hot key bound in the inventory equips its item from the main window ----
bind_and_press() {
  focus "$inventory"
  # The first row, the cloak ("Cloak of Mist <#1>" sorts before "Dagger (2)"), then 3 at once.
  xdotool mousemove --window "$inventory" 40 9 click 1 key 3
  focus
  xdotool key ctrl+3
  soon sent '\EQUIP 102 1'
}
wait_for 30 "the equip command of hot key 3" bind_and_press

# ---- "Record Movie" from the Game menu records, \RECORD OFF ends the movie ----
chosen_from_menu g r
wait_for 10 "a movie file in the movie folder" movie_file
# Long enough that the playback below is still running when the test looks at it, even when
# a loaded machine is slow to open the panel and the movie's window and takes seconds for each
# look at the picture (two busy cores: 15 s of movie were over after two looks).
sleep 30
e2e_stop_movie 20
movie="$(ls "$movie_folder/"*.twmov | head -n 1)"

# ---- still playing, "Open Movie…" opens the panel; the chosen movie plays in a new window ----
chosen_from_menu g o
panel=""
find_panel() { panel="$(window_named '^Open Movie$')"; [ -n "$panel" ]; }
wait_for 10 "the open panel" find_panel
# Drawn before the path is typed into it: a busy client can take long over its first picture.
panel_drawn() {
  xwd -silent -id "$panel" >"$work/panel.xwd" 2>/dev/null &&
    [ "$(python3 "$xwdtool" stats "$work/panel.xwd" 0 0 200 100 | sed -n 's/^distinct=//p')" -gt 3 ]
}
wait_for 20 "the open panel drawn" panel_drawn
focus "$panel"
xdotool type --delay 20 "$movie"
xdotool key Return

live="$window"
movie_window() {
  local id
  for id in $(xdotool search --onlyvisible --name '^Tarnwick' 2>/dev/null); do
    if [ "$id" != "$live" ]; then window="$id"; return 0; fi
  done
  return 1
}
# The panel completes the path at each typed key: on two busy cores the client was seen to take
# close to a minute over the keys before the panel took Return.
wait_for 40 "a main window of its own for the movie" movie_window
no_welcome_bar() { ! welcome_bar; }
wait_for 10 "the welcome bar to give way to the movie" no_welcome_bar
# The field below the top bar: its picture changes from frame to frame while the movie plays.
field="140 $((menu + 110)) 430 370"
digest() {
  python3 -c "
import hashlib, sys
sys.path.insert(0, sys.argv[1])
import xwdtool
_, _, pixel = xwdtool.read_xwd(sys.argv[2])
x0, y0, w, h = (int(v) for v in sys.argv[3:7])
print(hashlib.sha1(repr([pixel(x, y) for y in range(y0, y0 + h, 3) for x in range(x0, x0 + w, 3)]).encode()).hexdigest())
" "$(dirname "$xwdtool")" "$work/shot.xwd" $field
}
last=""
# A window just made may not give a picture yet.
first_look() { shoot && last="$(digest)"; }
wait_for 10 "a picture of the movie's window" first_look
changes=0
advanced() {
  shoot || return 1
  local now
  now="$(digest)"
  if [ "$now" != "$last" ]; then
    changes=$((changes + 1))
    last="$now"
  fi
  [ "$changes" -ge 3 ]
}
wait_for 8 "the movie's frames to advance" advanced

window="$live"
e2e_quit
echo "PASS: New Game Session follows its setting, side windows behind the main window, Window menu items, hot key, Record Movie, Open Movie plays"
