#!/usr/bin/env bash
# End to end: the movie list, on the X display in $DISPLAY, against the demo server.
#
#   movie_list.sh TARNWICK DEMO_SERVER XWDTOOL
#
# A demo character logs in and \RECORD ON ... \RECORD OFF typed in the text box records the demo
# scene. After leaving the game, "Movies" from the Window menu opens the movie list, which shows
# the recording with its preview (a drawn picture in place of the file icon); a double click on
# the row plays it in the free main window, whose play field (frozen on the last live frame since
# the game was left) then shows the movie's frames; the row's delete button then moves the movie
# to the trash and its row leaves the list.
set -euo pipefail

client="$1"
server="$2"
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh" movies "$3"
movies=""

e2e_start_server
e2e_start_client '{ "DelayQuittingWhilePlaying": false }'
# ---- a demo character plays the scene, which \RECORD records ----
e2e_demo_click 1
wait_for 30 "a drawn frame of the demo scene" scene
e2e_record_movie 2

# ---- "Leave Game" frees the main window for the movie ----
focus
opens "the Game menu" xdotool key alt+g
xdotool key l
wait_for 15 "the welcome bar after leaving the game" welcome_bar

# ---- "Movies" from the Window menu opens the list, which shows the recording's preview ----
find_movies() { movies="$(xdotool search --onlyvisible --name '^Movies$' 2>/dev/null | head -n 1)"; [ -n "$movies" ]; }
open_movies() {
  focus
  opens "the Window menu" xdotool key alt+w
  xdotool key m
  soon find_movies
}
wait_for 20 "the movie list window from the Window menu" open_movies
# The first row lies below the column titles; its picture at the left of the name column: the
# preview (a drawn frame, many colours) in place of the file icon (few colours on white).
preview_shown() {
  xwd -silent -id "$movies" >"$work/movies.xwd" 2>/dev/null || return 1
  local stats
  stats="$(python3 "$xwdtool" stats "$work/movies.xwd" 8 34 56 56)"
  [ "$(sed -n 's/^distinct=//p' <<<"$stats")" -gt 40 ] && ! above "$(sed -n 's/^white=//p' <<<"$stats")" 0.1
}
wait_for 30 "the recorded movie's preview in the movie list" preview_shown
python3 "$xwdtool" png "$work/movies.xwd" "$PWD/e2e-movie-list.png" >/dev/null 2>&1 || true
rows="$(ls "$movie_folder/"*.twmov | wc -l)"
[ "$rows" -eq 1 ] || fail "expected one movie in the movie folder, found $rows"

# ---- a double click on the row plays it in the main window: its picture changes ----
field() { python3 "$xwdtool" stats "$work/shot.xwd" 140 $((menu + 110)) 430 370; }
shoot || fail "no screenshot of the main window"
before="$(field)"
xdotool windowactivate --sync "$movies" 2>/dev/null || xdotool windowraise "$movies"
xdotool mousemove --window "$movies" 200 58 click --repeat 2 --delay 80 1
focus
playing() {
  shoot || return 1
  local now
  now="$(field)"
  [ "$now" != "$before" ] && [ "$(sed -n 's/^distinct=//p' <<<"$now")" -gt 20 ]
}
wait_for 30 "the movie's frames in the main window" playing
python3 "$xwdtool" png "$work/shot.xwd" "$PWD/e2e-movie-playing.png" >/dev/null 2>&1 || true

# ---- the row's delete button (the right one of the two at the row's right end) moves the movie
# to the trash, and its row leaves the list: its picture goes ----
movies_width="$(xwininfo -id "$movies" | sed -n 's/^ *Width: *//p')"
xdotool windowactivate --sync "$movies" 2>/dev/null || xdotool windowraise "$movies"
xdotool mousemove --window "$movies" $((movies_width - 25)) 58 click 1
trashed() { ! compgen -G "$movie_folder/*.twmov" >/dev/null && compgen -G "$work/data/Trash/files/*.twmov" >/dev/null; }
wait_for 20 "the movie moved to the trash by its delete button" trashed
row_gone() {
  xwd -silent -id "$movies" >"$work/movies.xwd" 2>/dev/null || return 1
  [ "$(python3 "$xwdtool" stats "$work/movies.xwd" 8 34 56 56 | sed -n 's/^distinct=//p')" -lt 5 ]
}
wait_for 10 "the deleted movie's row gone from the list" row_gone

e2e_quit
echo "PASS: recorded movie listed with its preview from the Window menu, played from the list, deleted from it"
