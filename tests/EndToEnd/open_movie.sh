#!/usr/bin/env bash
# End to end: opening a movie file from outside the program, on the X display in $DISPLAY.
#
#   open_movie.sh TARNWICK DEMO_SERVER XWDTOOL
#
# A demo character records a short movie and the client quits. "Tarnwick FILE.twmov" then starts
# the client with the movie: it plays in the main window to its end. With that client still
# running, the movie is opened again as a file manager opens it (gio open, through the desktop
# entry and the ".twmov" file type that the install target puts in place): the new start hands the
# file to the running client and ends at once, and the movie plays again in the one main window.
# Each playing writes a text log of its own (text logs for movies are on), which tells the two
# apart.
set -euo pipefail

client="$1"
server="$2"
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh" open-movie "$3"

main_windows() { xdotool search --onlyvisible --name '^Tarnwick' 2>/dev/null | wc -l; }
# logged TEXT N: the text logs hold the line TEXT N times or more. A movie that names no character
# logs into the folder itself, one that does into the character's folder.
logs="$work/logs"
mkdir -p "$logs"
logged() { [ "$(cat "$logs"/*.txt "$logs"/*/*.txt 2>/dev/null | grep -cFx -- "$1" || true)" -ge "$2" ]; }

# ---- a demo character plays the scene, which \RECORD records; then the client quits ----
e2e_start_server
e2e_start_client "{ \"DelayQuittingWhilePlaying\": false, \"TextLogsForMovies\": true,
  \"TextLogFolder\": { \"path\": \"$logs\", \"device\": $(stat -c %d "$logs"), \"inode\": $(stat -c %i "$logs") } }"
e2e_demo_click 1
wait_for 30 "a drawn frame of the demo scene" scene
# Seconds of play, so the movie stays on screen long enough to be seen on a busy machine: it plays
# in real time from the moment the first start opens it, which may be well before a slow start
# shows its window.
e2e_record_movie 6
e2e_quit
movie="$(ls "$movie_folder/"*.twmov | head -n 1)"

# ---- first start: "Tarnwick FILE.twmov" plays the movie, which ends at the welcome bar ----
env QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work" \
  "$client" --server "$address" "$movie" >"$work/client.log" 2>&1 &
client_pid=$!
first_window() { window="$(window_named '^Tarnwick')"; [ -n "$window" ]; }
wait_for 20 "the main window of the start with a movie" first_window
starting="* Starting movie '$(basename "$movie")'..."
# Frames are looked for from the window's first showing: by the time the text log's line has been
# read, a short movie may already have ended and given back the welcome bar.
wait_for 60 "the movie's frames in the main window" movie_frame
python3 "$xwdtool" png "$work/shot.xwd" "$PWD/e2e-open-movie-first.png" >/dev/null 2>&1 || true
wait_for 20 "the movie's start in a text log" logged "$starting" 1
wait_for 60 "the end of the movie" logged "* Playback complete." 1
# The welcome bar is back before the second start, so the frames seen next are the handed-over
# movie's and not this one's last.
wait_for 15 "the welcome bar after the movie's end" welcome_bar

# ---- second start, as a file manager opens the movie: handed to the running client ----
build="$(dirname "$client")"
until [ -f "$build/CMakeCache.txt" ]; do
  [ "$build" != / ] || fail "no build tree above $client"
  build="$(dirname "$build")"
done
cmake --install "$build" --component desktop --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  fail "installing the desktop files failed: $(cat "$work/install.log")"
# "Tarnwick" on the PATH, as the desktop entry starts it: the client, its exit status kept.
mkdir -p "$work/bin"
cat >"$work/bin/Tarnwick" <<EOF
#!/bin/sh
"$client" "\$@" >"$work/second.log" 2>&1
echo \$? >"$work/second.tmp" && mv "$work/second.tmp" "$work/second.status"
EOF
chmod +x "$work/bin/Tarnwick"
desktop() {
  env PATH="$work/bin:$PATH" XDG_DATA_DIRS="$work/prefix/share:/usr/share" QT_QPA_PLATFORM=xcb \
    XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work" "$@"
}
type="$(desktop gio info -a standard::content-type "$movie" | sed -n 's/^ *standard::content-type: //p')"
[ "$type" = application/x-tarnwick-movie ] || fail "the movie's file type is '$type'"
# The whole answer first: "gio mime | grep -q" fails under pipefail when grep stops at the first
# match and gio, still writing, is killed by SIGPIPE.
apps="$(desktop gio mime application/x-tarnwick-movie 2>&1)" || fail "gio mime failed: $apps"
grep -qF 'com.fennmark.Tarnwick.desktop' <<<"$apps" || fail "no application for movie files: $apps"
desktop gio open "$movie" || fail "gio open failed"
wait_for 15 "the second start to end" test -s "$work/second.status"
status="$(cat "$work/second.status")"
[ "$status" = 0 ] || fail "the second start exited with status $status: $(tail -n 5 "$work/second.log")"
wait_for 40 "the handed-over movie's frames in the main window" movie_frame
wait_for 20 "the handed-over movie's start in a text log of its own" logged "$starting" 2
wait_for 60 "the end of the handed-over movie" logged "* Playback complete." 2
python3 "$xwdtool" png "$work/shot.xwd" "$PWD/e2e-open-movie-second.png" >/dev/null 2>&1 || true
[ "$(main_windows)" -eq 1 ] || fail "expected one main window, found $(main_windows)"

e2e_quit
echo "PASS: a movie given on the command line played; opened again from the desktop, it was handed to the running client"
