#!/usr/bin/env bash
# End to end: the Passwords pane of the preferences, with the real keyring of
# scripts/with-test-keyring, on the X display in $DISPLAY.
#
#   password_manager.sh TARNWICK DEMO_SERVER XWDTOOL
#
# Two characters (Tamsin in the quick-login bar) and an account are saved in the keyring. The pane
# lists them with their pictures (the program once ended here) and Tamsin's star; Wren goes into
# the quick-login bar; "Forget Password" takes Tamsin out of the keyring, the list and the bar.
# Ctrl-Q pressed in the preferences window quits.
set -euo pipefail

client="$1"
server="$2"
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh" passwords "$3"

character=com.fennmark.tarnwick.client-macos.character
account=com.fennmark.tarnwick.client-macos.account
printf tamsin-pw | secret-tool store --label Tamsin service "$character" account Tamsin
printf wren-pw | secret-tool store --label Wren service "$character" account Wren
printf fenwick-pw | secret-tool store --label fenwick service "$account" account fenwick
saved() { secret-tool lookup service "$1" account "$2" >/dev/null 2>&1; }

e2e_start_server
e2e_start_client '{ "QuickPlayCharacters": ["Tamsin"] }'
# The pictures need the data files, which the welcome bar waits for: the returning welcome here
# (a character in the quick-login bar), whose buttons stand in a column at its right.
bar_column=445 bar_rows=3
wait_for 40 "the welcome bar" welcome_bar
focus
xdotool key ctrl+comma
find_prefs() { prefs="$(window_named '^Preferences$')"; [ -n "$prefs" ]; }
wait_for 10 "the preferences window" find_prefs
focus "$prefs"
xdotool mousemove --window "$prefs" 108 14 click 1

# The table: "Characters" header, Tamsin, Wren, "Accounts" header, fenwick. A name's row is as tall
# as the tallest picture in the list, so the rows are found on the screen: each saved name has its
# picture at the left (the placeholder character, in a green coat), the headers have none.
shoot_prefs() { xwd -silent -id "$prefs" >"$work/shot.xwd" 2>/dev/null; }
# The pictures' "TOP BOTTOM" window y, top one first, as the last shot shows them.
pictures=""
pictures_shown() {
  shoot_prefs || return 1
  pictures="$(python3 "$xwdtool" bands "$work/shot.xwd" 14 60 30 500 green)"
  [ -n "$pictures" ] && [ "$(wc -l <<<"$pictures")" -eq "$1" ]
}
# The middle of the Nth saved name's row (1: the first character, 3: the account), as the last
# look at the pictures found it.
row_y() { awk -v n="$1" 'NR == n { print int(($1 + $2) / 2) }' <<<"$pictures"; }
wait_for 10 "the pictures of the three saved names" pictures_shown 3
# The rows come in the keyring's own order. Only Tamsin is in the quick-login bar, so exactly one
# of the two character rows shows a star after the name (less white there): that row is hers.
star_white() { share "90 $(($(row_y "$1") - 7)) 12 14" white; }
first=$(star_white 1)
second=$(star_white 2)
if above "$second" "$first"; then tamsin_row=1; wren_row=2; else tamsin_row=2; wren_row=1; fi
# A star, not noise: the starred row is clearly less white than the other.
above "$(python3 -c "print(abs($first - $second))")" 0.05 || fail "Tamsin's row shows no star"

# A row drawn selected (the highlight right of its name): the buttons below act on it.
selected() { shoot_prefs && above "$(share "110 $(($(row_y "$1") - 6)) 40 12" blue)" 0.5; }
quick_play() {
  python3 - "$work/config/Tarnwick/UserDefaults.json" "$1" <<'PY'
import json, sys
sys.exit(0 if sys.argv[2] in json.load(open(sys.argv[1])).get("QuickPlayCharacters", []) else 1)
PY
}

# Wren into the quick-login bar ("Show in the quick-login bar").
click "$prefs" 100 "$(row_y "$wren_row")"
wait_for 10 "Wren's row selected" selected "$wren_row"
click "$prefs" 338 118
wait_for 10 "Wren in the quick-login bar" quick_play Wren
# Tamsin forgotten: the keyring and the list lose her (two pictures left, Wren's and fenwick's).
click "$prefs" 100 "$(row_y "$tamsin_row")"
wait_for 10 "Tamsin's row selected" selected "$tamsin_row"
click "$prefs" 425 145
forgotten() { ! saved "$character" Tamsin; }
wait_for 10 "Tamsin's password gone from the keyring" forgotten
wait_for 10 "Tamsin's row gone from the list" pictures_shown 2
saved "$character" Wren || fail "Wren's password went too"
saved "$account" fenwick || fail "the account's password went too"

focus "$prefs"
xdotool key ctrl+q
e2e_wait_exit
python3 - "$work/config/Tarnwick/UserDefaults.json" <<'PY' || fail "the quick-login bar should hold only Wren"
import json, sys
sys.exit(0 if json.load(open(sys.argv[1])).get("QuickPlayCharacters") == ["Wren"] else 1)
PY
echo "PASS: the Passwords pane lists, pictures, stars and forgets saved passwords"
