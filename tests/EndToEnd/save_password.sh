#!/usr/bin/env bash
# End to end: a saved password, with the real keyring of scripts/with-test-keyring, on the X
# display in $DISPLAY.
#
#   save_password.sh TARNWICK DEMO_SERVER XWDTOOL
#
# Tamsin logs in through the character form with a fresh profile; the offer to save the password
# appears in the top bar and "Save Password" stores it in the keyring while play goes on (a typed
# line still reaches the server). The client quits and starts again: the returning welcome's
# character form offers Tamsin, fills the password from the keyring and logs her in.
set -euo pipefail

client="$1"
server="$2"
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh" savepw "$3"
profile='{"DelayQuittingWhilePlaying": false}'

e2e_start_server
e2e_start_client "$profile"
wait_for 40 "the welcome bar" welcome_bar
e2e_log_in_tamsin

# The offer in the top bar (the light band at its top); "Save Password" is its last button.
offer_shown() { shoot && above "$(share "20 $((menu + 14)) 200 4" blue)" 0.5; }
wait_for 20 "the offer to save the password" offer_shown
xdotool mousemove --window "$window" 512 $((menu + 30)) click 1
# Play goes on while the keyring stores it.
focus
xdotool type --delay 30 "saved it"
xdotool key Return
wait_for 10 "the typed line at the server" sent "saved it"
stored() { secret-tool lookup service com.fennmark.tarnwick.client-macos.character account Tamsin >/dev/null 2>&1; }
wait_for 10 "Tamsin's password in the keyring" stored
e2e_quit

# ---- started again: the returning welcome (Tamsin's tile at the left of the quick-login bar) --
e2e_start_client "$profile"
# Inside the game's frame: the update pane that comes first is no place to click (see game_frame).
returning() { shoot && game_frame && above "$(share "14 $((menu + 80)) 6 4" white)" 0.5; }
wait_for 40 "the returning welcome with Tamsin's tile" returning
# "Log In a Character" (top right of the bar): the name field offers Tamsin, and picking her
# fills the password from the keyring and logs her in.
bar_column=445 bar_rows=3
e2e_bar_opens "the character form" 500 1
# The list of saved names that match what is typed so far: a window of its own.
opens "the saved names offered for \"Tams\"" xdotool type --delay 30 Tams
# One name matches: the list is one whole row, 41 pixels high, with nothing (a frame, a scroll bar)
# taking room from it.
list_height="$(xwininfo -id "$opened" | sed -n 's/^ *Height: *//p')"
[ "$list_height" = 41 ] || fail "the list of saved names is $list_height pixels high, not one row of 41"
xdotool key Down
xdotool key Return
wait_for 20 "Tamsin logged in with the saved password" title_is '^Tarnwick \(Tamsin\)'
wait_for 10 "the second log-in at the server" logins_reach 2
e2e_settled_in_play
focus
xdotool type --delay 30 "welcome back"
xdotool key Return
wait_for 10 "the typed line at the server" sent "welcome back"
e2e_quit
echo "PASS: the password saved from the offer is in the keyring after a restart and logs Tamsin in"
