#!/usr/bin/env bash
# End to end: the account window's character tiles, on the X display in $DISPLAY.
#
#   account_tiles.sh TARNWICK DEMO_SERVER XWDTOOL
#
# "Manage Account" logs the account "keeper" in through its form; the account window shows
# Tamsin as a character tile (the default character's sprite above its name tag). A click on the
# tile opens its drop menu; "Play" asks for Tamsin's password, and the log-in goes through.
set -euo pipefail

client="$1"
server="$2"
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh" tiles "$3"

e2e_start_server
# The offers to save the passwords would push the top bar's content down; they are not asked for.
e2e_start_client '{ "DelayQuittingWhilePlaying": false, "NeverRememberAccounts": ["keeper"],
  "NeverRememberCharacters": ["Tamsin"] }'
# "Manage Account", the first-run screen's fourth button, opens the account form.
e2e_bar_opens "the account form" 400 1
form="$opened"
xdotool type --delay 30 keeper
xdotool key Tab
xdotool type --delay 30 keeper
xdotool key Return
# The form closes once the account is in (a click meant for the tile would only close it).
wait_for 20 "the account form to close" not_shown "$form"

# The tile: the default character's green coat in the top bar, above the (still black) field.
tile=""
find_tile() {
  shoot || return 1
  tile="$(python3 - "$(dirname "$xwdtool")" "$work/shot.xwd" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import xwdtool
width, height, pixel = xwdtool.read_xwd(sys.argv[2])
hits = [(x, y) for y in range(30, min(height, 260), 2) for x in range(10, min(width, 570), 2)
        if (lambda r, g, b: g > 120 and r < 100 and b < 100)(*pixel(x, y))]
if len(hits) < 8:
    sys.exit(1)
print(sum(x for x, _ in hits) // len(hits), sum(y for _, y in hits) // len(hits))
PY
)" && [ -n "$tile" ]
}
wait_for 20 "a character tile in the account window" find_tile
read -r tile_x tile_y <<<"$tile"

# Its drop menu: the first item plays the character, which asks for the password.
opens "the tile's drop menu" click "$window" "$tile_x" "$tile_y"
opens "the prompt for Tamsin's password" xdotool key Down Return
xdotool type --delay 30 tarnwick
xdotool key Return
wait_for 20 "Tamsin's name in the window title" title_is '^Tarnwick \(Tamsin\)'
logged_in() { grep -q "^Tamsin logged in$" "$work/server.err"; }
wait_for 10 "Tamsin's log-in at the server" logged_in

e2e_quit
echo "PASS: the account window shows a character tile whose Play logs the character in"
