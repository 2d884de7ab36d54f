#!/usr/bin/env bash
# End to end: a keystroke macro sends a line to the server.
#
#   macro_keystroke.sh TARNWICK DEMO_SERVER XWDTOOL
#
# The profile's macro folder holds a file for each demo character whose F6 macro sends a line.
# After the demo button logs a character in, F6 is pressed in the main window and the demo
# server must report that very line as a command from the client; the macro folder must have
# gained the shared "Default" file.
set -euo pipefail

client="$1"
server="$2"
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh" macro "$3"

e2e_start_with_macros 'f6 "macro line from F6" \\r\n'
e2e_demo_login
[ -f "$macros/Default" ] || wait_for 10 "the shared Default file" test -f "$macros/Default"

# F6 in the main window runs the keystroke macro, whose line goes to the server.
focus
# Pressed again while its line does not follow: the macros load while play begins.
f6_sent() {
  xdotool key F6
  soon server_said "command: macro line from F6"
}
wait_for 20 "the macro's line at the server" f6_sent

e2e_quit
echo "PASS: the F6 macro's line reached the server"
