#!/usr/bin/env bash
# End to end: Ctrl-Q held in play with the keyboard's auto-repeat on (the X default: the first
# repeat 660 ms after the key goes down, then one every 40 ms), on the X display in $DISPLAY.
#
#   quit_auto_repeat.sh TARNWICK DEMO_SERVER XWDTOOL
#
# Held for 0.5 s (before the first repeat) and for 0.9 s (through several repeats) and released, the
# keys only close the confirmation: it leaves the screen and a line typed next reaches the server.
# Held for 1.5 s and released, they quit. Only the holds are timed; every other step waits for what
# it needs.
set -euo pipefail

client="$1"
server="$2"
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh" quitrepeat "$3"

e2e_auto_repeat 660 40
e2e_start_server
e2e_start_client '{ "NeverRememberCharacters": ["Tamsin"] }'
wait_for 40 "the welcome bar" welcome_bar
e2e_log_in_tamsin

# hold SECONDS: Ctrl-Q down in the main window and up again SECONDS later (one xdotool run, so
# that no start of a process stretches the hold).
hold() {
  focus
  e2e_before="$(shown_windows)"
  xdotool keydown ctrl+q sleep "$1" keyup ctrl+q
}

for seconds in 0.5 0.9; do
  hold "$seconds"
  wait_for 10 "the quit confirmation of the $seconds s hold" e2e_new_window
  confirmation="$opened"
  wait_for 10 "the quit confirmation to close after the $seconds s hold" not_shown "$confirmation"
  type_line "still here after $seconds s"
  wait_for 10 "the line typed after the $seconds s hold at the server" sent "still here after $seconds s"
done

hold 1.5
e2e_wait_exit
echo "PASS: with auto-repeat on, Ctrl-Q held 0.5 s and 0.9 s leaves play going; held 1.5 s it quits"
