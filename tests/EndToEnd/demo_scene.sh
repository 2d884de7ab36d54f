#!/usr/bin/env bash
# End to end: the real client against the demo server, on the X display in $DISPLAY, with the
# application's own defaults, a real window manager and real input through xdotool.
#
#   demo_scene.sh TARNWICK DEMO_SERVER XWDTOOL
#
# A fresh profile downloads the data files and the welcome bar appears. The character form logs
# Tamsin in and closes (a typed line reaches the server); the play field shows the demo scene
# (checked by the colours of a screenshot) and its speech sound is heard (through the sound
# helper's capture), and a tune a character performs is heard (in the music helper's output
# file); \RECORD typed in the text box records a movie of the scene into the movie folder;
# the held left button walks (the server sees movement). "Leave Game" from the
# menu returns to the welcome bar; the demo button logs a demo character in; the server drops it
# and the reason is shown. Logged in again, Ctrl-Q held for 0.3 s does not quit; held (with
# auto-repeat) until the confirmation has shown for 1.5 s and released, it quits with status 0. On failure the last screenshot is
# left as e2e-demo-failure.png in the working folder.
set -euo pipefail

client="$1"
server="$2"
source "$(dirname "$0")/e2e_lib.sh" demo "$3"

# ---- the server, and the client with a profile of its own ----
e2e_start_server
# The offer to save Tamsin's password would push the welcome bar down; it is not asked for.
e2e_start_client '{ "NeverRememberCharacters": ["Tamsin"] }' \
  TW_SOUND_HELPER_CAPTURE="$work/sound.raw" TW_MUSIC_OUTPUT_FILE="$work/music.wav"

# ---- first start: both data files arrive, then the welcome bar shows over the empty field ----
wait_for 30 "the welcome bar" welcome_bar
[ -s "$work/data/Tarnwick/TW_Images.twdata" ] || fail "the image data file was not downloaded"
[ -s "$work/data/Tarnwick/TW_Sounds.twdata" ] || fail "the sound data file was not downloaded"

# ---- the character form (fourth button) logs Tamsin in and goes away ----
e2e_log_in_tamsin
focus
xdotool type --delay 30 "hello village"
xdotool key Return
wait_for 10 "the typed line at the server" server_said "command: hello village"

# ---- the play field shows the scene: mostly grass, some pond water, the campfire's red ----
scene() {
  shoot || return 1
  local stats
  # Below the top bar's toasts and right of where the side windows open with a log-in.
  stats="$(python3 "$xwdtool" stats "$work/shot.xwd" 140 $((menu + 110)) 430 370)"
  local green blue red
  green="$(sed -n 's/^green=//p' <<<"$stats")"
  blue="$(sed -n 's/^blue=//p' <<<"$stats")"
  red="$(sed -n 's/^red=//p' <<<"$stats")"
  above "$green" 0.5 && above "$blue" 0.01 && above "$red" 0.001
}
wait_for 20 "a drawn frame of the demo scene" scene

# ---- the frames' sounds reach the sound helper, whose rendered output is not silent ----
heard() {
  [ -s "$work/sound.raw" ] && python3 -c "
import array, sys
samples = array.array('f')
with open(sys.argv[1], 'rb') as f:
    data = f.read()
samples.frombytes(data[:len(data) // 4 * 4])
sys.exit(0 if any(abs(s) > 0.01 for s in samples) else 1)" "$work/sound.raw"
}
wait_for 20 "a sound of the scene in the sound helper's output" heard

# ---- the tune a character performs reaches the music helper, whose output is not silent ----
played() {
  [ -s "$work/music.wav" ] && python3 -c "
import array, sys
samples = array.array('h')
with open(sys.argv[1], 'rb') as f:
    data = f.read()[44:]
samples.frombytes(data[:len(data) // 2 * 2])
sys.exit(0 if any(abs(s) > 300 for s in samples) else 1)" "$work/music.wav"
}
wait_for 20 "a performed tune in the music helper's output" played

# ---- \RECORD typed in the text box records the scene into the movie folder; \RECORD OFF
# finishes the file, whose header then counts the opening frames and the recorded datagrams ----
e2e_record_movie 2

# ---- the held left button walks, with the registered "OnlyMoveWhileKey" ----
focus
xdotool mousemove --window "$window" 420 $((menu + 120)) mousedown 1
wait_for 10 "movement at the server" server_said "moving"
xdotool mouseup 1

# ---- "Leave Game" from the menu ends play: the welcome bar is back ----
focus
opens "the Game menu" xdotool key alt+g
xdotool key l
wait_for 15 "the welcome bar after leaving the game" welcome_bar

# ---- the server dropping a demo character mid-play: the reason is shown over the welcome bar ----
e2e_demo_click 2
wait_for 20 "a demo character's name in the window title" title_is '^Tarnwick \((Pip|Wren)\)'
wait_for 20 "play" scene
kill -USR1 "$server_pid"
wait_for 10 "the server dropping the player" server_said "dropped the player"
# The toast with the reason lies at the top, above the welcome buttons.
reason_shown() { shoot && above "$(share "12 $((menu + 12)) 200 6" blue)" 0.5; }
wait_for 15 "the reason shown in the top bar" reason_shown

# ---- logged in again: Ctrl-Q held briefly does not quit; held longer (auto-repeat on) it does ----
# The demo button lies below the toast now.
e2e_demo_click 3
wait_for 20 "play" scene
focus
xdotool mousemove --window "$window" 280 $((menu + 240))
playing_windows="$(shown_windows)"
# The hold is timed by the key events' own times, so a busy client that handles the release late
# still sees a short hold. Auto-repeat while the keys are held is the longer hold's part below.
xdotool keydown ctrl+q
sleep 0.3
xdotool keyup ctrl+q
# Released early, the confirmation fades away and the client plays on.
confirmation_gone() { [ "$(shown_windows)" = "$playing_windows" ]; }
wait_for 10 "the quit confirmation to fade away" confirmation_gone
kill -0 "$client_pid" 2>/dev/null || fail "a hold of 0.3 s quit the client"
e2e_hold_quit_keys
kill -0 "$client_pid" 2>/dev/null || fail "the client quit while Ctrl-Q was still held"
xdotool keyup ctrl+q
e2e_wait_exit
echo "PASS: log-in form, typed line, scene, sound, walking, leave game, dropped connection, hold-to-quit"
