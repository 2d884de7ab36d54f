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

e2e_start_server
# The macro folder, recorded as the "MacroFolder" folder bookmark (path, device, inode).
macros="$work/macros"
mkdir -p "$macros"
for character in Pip Wren; do
  printf 'f6 "macro line from F6" \\r\n' >"$macros/$character"
done
read -r device inode < <(stat -c '%d %i' "$macros")
e2e_start_client "$(printf '{ "DelayQuittingWhilePlaying": false, "MacroFolder": {"path": "%s", "device": %s, "inode": %s} }' \
  "$macros" "$device" "$inode")" UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=0"
# The demo button is the first of the welcome bar, which shows once the data files are in.
wait_for 40 "the welcome bar" welcome_row
click "$window" 30 $((row + 17))
wait_for 30 "a demo character logged in" title_is '^Tarnwick \((Pip|Wren)\)'
wait_for 10 "the log-in at the server" logins_reach 1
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
