#!/usr/bin/env bash
# End to end: a movie that plays to its end gives the main window back, on the X display in
# $DISPLAY.
#
#   movie_end.sh TARNWICK DEMO_SERVER XWDTOOL
#
# A demo character records a short movie, and "Leave Game" returns to the welcome bar. The movie is
# then handed to the running client ("Tarnwick FILE" while it runs) and plays in the main window to
# its end (its text log says so). Right after, the welcome bar is back and works: its demo button
# logs a character in, and Game > Leave Game (chosen by its mnemonic L, which only a "Leave Game"
# item that is enabled answers) ends that play at the welcome bar again.
set -euo pipefail

client="$1"
server="$2"
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh" movie-end "$3"

logs="$work/logs"
mkdir -p "$logs"
# logged TEXT: a text log holds the line TEXT.
# grep reads the files itself: "cat | grep -q" under pipefail fails whenever grep stops early and
# cat still has a file to write.
logged() { grep -sqFx -- "$1" "$logs"/*.txt "$logs"/*/*.txt; }
# Each input below is given again when its effect does not follow (soon), so that a click or key
# that came before the window could take it is not lost; each first looks whether its effect is
# there already (a slow machine may show it only after soon has given up).
# Game > Leave Game by its mnemonic: the welcome bar comes back.
leave_game() {
  welcome_bar && return 0
  focus
  opens_soon xdotool key alt+g || return 1
  xdotool key l
  soon welcome_bar && return 0
  # A menu left open (the key came before it could take it) would cover the bar.
  xdotool key Escape
  return 1
}

# ---- a demo character plays the scene, which \RECORD records; Leave Game ends the play ----
e2e_start_server
e2e_start_client "{ \"DelayQuittingWhilePlaying\": false, \"TextLogsForMovies\": true,
  \"TextLogFolder\": { \"path\": \"$logs\", \"device\": $(stat -c %d "$logs"), \"inode\": $(stat -c %i "$logs") } }"
wait_for 40 "the welcome bar" welcome_bar
e2e_demo_click 1
wait_for 30 "a demo character's name in the window title" title_is '^Tarnwick \((Pip|Wren)\)'
e2e_settled_in_play
wait_for 30 "a drawn frame of the demo scene" scene
# A few seconds of play, so the movie stays on screen long enough to be seen on a busy machine.
e2e_record_movie 3
wait_for 30 "Leave Game to end the live play" leave_game
movie="$(ls "$movie_folder/"*.twmov | head -n 1)"

# ---- the movie, handed to the running client, plays to its end ----
env QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work" \
  "$client" "$movie" >"$work/second.log" 2>&1 || fail "the start that hands the movie over failed: $(tail -n 5 "$work/second.log")"
# Frames first: by the time the text log's line has been read, a short movie may already have
# ended and given back the welcome bar.
wait_for 40 "the movie's frames in the main window" movie_frame
wait_for 20 "the movie's start in a text log" logged "* Starting movie '$(basename "$movie")'..."
wait_for 60 "the end of the movie" logged "* Playback complete."

# ---- right after: the welcome bar is back, and the window's menus and bar work ----
wait_for 15 "the welcome bar after the movie's end" welcome_bar
python3 "$xwdtool" png "$work/shot.xwd" "$PWD/e2e-movie-end.png" >/dev/null 2>&1 || true
e2e_demo_click 2
wait_for 30 "a demo character's name in the window title" title_is '^Tarnwick \((Pip|Wren)\)'
e2e_settled_in_play
wait_for 30 "Leave Game to end the play after the movie" leave_game

e2e_quit
echo "PASS: a movie played to its end gave back the welcome bar, and Leave Game read and worked right after"
