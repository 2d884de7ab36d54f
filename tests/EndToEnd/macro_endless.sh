#!/usr/bin/env bash
# End to end: a macro that prints without end, typed in play, leaves the client answering.
#
#   macro_endless.sh TARNWICK DEMO_SERVER XWDTOOL
#
# Each demo character's macro file holds "loopsay", which writes a sidebar line in a loop that
# never ends. After the demo button logs a character in, "loopsay" is typed; while it runs, keys
# must still reach the window: a line typed afterwards must reach the server, Control-Escape
# stops the macro and Ctrl-Q quits at once.
set -euo pipefail

client="$1"
server="$2"
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh" endless "$3"

# The text logs show the macro's lines as they are written.
logs="$work/logs"
mkdir -p "$logs"
e2e_start_with_macros '"loopsay" {\nlabel a\nmessage spin\ngoto a\n}\n' \
  "\"TextLogFolder\": { \"path\": \"$logs\", \"device\": $(stat -c %d "$logs"), \"inode\": $(stat -c %i "$logs") }"
e2e_demo_login

# The macro starts and loops, frame after frame.
spinning() { grep -rqs "spin" "$logs"; }
type_line loopsay
wait_for 30 "the macro's lines in the text log" spinning
# Its lines must not crowd out the keys: a line typed now reaches the server.
type_line "hello during the loop"
wait_for 20 "the line typed while the macro runs at the server" sent "hello during the loop"
focus
xdotool key ctrl+Escape
type_line "hello after the loop"
wait_for 20 "the line typed after the stop at the server" sent "hello after the loop"

e2e_quit
echo "PASS: the endless macro left the keys working and the client quit"
