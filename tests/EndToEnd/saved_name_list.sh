#!/usr/bin/env bash
# End to end: the list of saved names under the character form's name field takes the mouse, with
# the real keyring of scripts/with-test-keyring, on the X display in $DISPLAY.
#
#   saved_name_list.sh TARNWICK DEMO_SERVER XWDTOOL
#
# Thirty characters are saved in the keyring. The main window stands near the bottom of the
# screen, so the list of saved names under the form's name field shows a few whole rows, the upper
# ones over the form and the lower ones below it. The form is a popup that holds the pointer, yet
# the row under the pointer is highlighted, the wheel and the scroll bar scroll the list, and a
# click on a row over the form and on one below it each put the row's name and its saved password
# into the form, which sends them (the demo server names whom a refused log-in was for); a right
# click on the name field keeps the list; a click elsewhere on the form closes the list and not the
# form. Then Tamsin is saved too, and a click on her row in a new form logs her in with her saved
# password.
set -euo pipefail

client="$1"
server="$2"
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh" savednames "$3"

character=com.fennmark.tarnwick.client-macos.character
for i in $(seq -w 1 30); do
  printf "pw%s" "$i" | secret-tool store --label "Saved$i" service "$character" account "Saved$i"
done
saved_name() { [[ "$1" =~ ^Saved(0[1-9]|[12][0-9]|30)$ ]]; }

e2e_start_server
e2e_start_client '{"DelayQuittingWhilePlaying": false}'
# The returning welcome (the saved characters' tiles), whose buttons stand in a column at its
# right: "Log In a Character" is the top one.
bar_column=445 bar_rows=3
wait_for 40 "the welcome bar" welcome_bar

# geometry ID: sets gx gy gw gh to window ID's place and size on the screen.
geometry() {
  local info
  info="$(xwininfo -id "$1")"
  gx="$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")"
  gy="$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")"
  gw="$(sed -n 's/^ *Width: *//p' <<<"$info")"
  gh="$(sed -n 's/^ *Height: *//p' <<<"$info")"
}
screen_height="$(xwininfo -root | sed -n 's/^ *Height: *//p')"

# The main window moved down until the character form, which hangs from the bar's first row of
# buttons, has its name field about 200 pixels above the screen's bottom: room there for four rows.
geometry "$window"
button_bottom="$(awk 'NR == 1 { print $2 }' <<<"$bar_seen")"
target_y=$((screen_height - 200 - 45 - button_bottom))
moved() { geometry "$window" && [ "$gy" -ge $((target_y - 2)) ] && [ "$gy" -le $((target_y + 40)) ]; }
move_down() { xdotool windowmove "$window" "$gx" "$target_y" && soon moved; }
wait_for 20 "the main window near the screen's bottom" move_down
wait_for 40 "the welcome bar after the move" welcome_bar

e2e_bar_opens "the character form" 500 1
form="$opened"
geometry "$form"
fx=$gx fy=$gy fw=$gw fh=$gh
echo "e2e: the form at $fx,$fy ${fw}x$fh" >&2

# Ctrl+Space: the list of every saved name (the name field has the keyboard in a new form).
opens "the list of saved names" xdotool key ctrl+space
list="$opened"
geometry "$list"
lx=$gx ly=$gy lw=$gw lh=$gh
echo "e2e: the list at $lx,$ly ${lw}x$lh" >&2
{ [ $((lh % 41)) = 0 ] && [ "$lh" -ge $((3 * 41)) ]; } || fail "the list is $lh pixels high, not three or more rows of 41"
[ $((ly + lh)) -le "$screen_height" ] || fail "the list leaves the screen (bottom at $((ly + lh)))"
[ "$ly" -gt "$fy" ] || fail "the list is not under the name field"
rows=$((lh / 41))
# The middle of row N (0: the top one shown) on the screen; rows over the form and below it.
row_y() { echo $((ly + 41 * $1 + 20)); }
over="" below=""
for ((row = 0; row < rows; row++)); do
  if [ "$(row_y "$row")" -lt $((fy + fh - 5)) ]; then
    [ -n "$over" ] || over=$row
  elif [ "$(row_y "$row")" -gt $((fy + fh + 5)) ]; then
    [ -n "$below" ] || below=$row
  fi
done
{ [ -n "$over" ] && [ -n "$below" ]; } || fail "no row of the list lies over the form ($over) and below it ($below)"
row_x=$((lx + 60))

# Highlighted: the row's band on the screen is mostly the highlight's blue (right of its picture).
highlighted() {
  python3 "$xwdtool" screen "$work/screen.xwd" &&
    above "$(python3 "$xwdtool" stats "$work/screen.xwd" $((lx + 45)) $(($(row_y "$1") - 16)) $((lw - 70)) 32 |
      sed -n 's/^blue=//p')" 0.4
}
hover() { xdotool mousemove "$row_x" "$(row_y "$1")" && soon highlighted "$1"; }
wait_for 10 "row $below highlighted under the pointer" hover "$below"
highlighted "$over" && fail "row $over is highlighted with the pointer on row $below"
wait_for 10 "row $over highlighted under the pointer" hover "$over"

# pick ROW: a click on the row; the form sends the row's name with its saved password (the form
# sends a picked name only once the password has come), so the server hears of a log-in for it,
# and refuses it. The form stays, the list closes. The name in $picked.
refusals() { grep -c " refused$" "$work/server.err" || true; }
refusals_above() { [ "$(refusals)" -gt "$1" ]; }
picked=""
pick() {
  local before
  before="$(refusals)"
  xdotool mousemove "$row_x" "$(row_y "$1")" click 1
  wait_for 10 "a log-in for the name on row $1" refusals_above "$before"
  picked="$(grep " refused$" "$work/server.err" | tail -n 1 | sed 's/ refused$//')"
  saved_name "$picked" || fail "the click on row $1 sent \"$picked\", no saved name"
  not_shown "$list" || fail "the list is still shown after the click on row $1"
  ! not_shown "$form" || fail "the click on row $1 closed the form"
  echo "e2e: row $1 picked $picked" >&2
}
# The list again, every name in it: the name field clicked (the refused log-in left the keyboard
# elsewhere) and emptied. The name field's middle lies 15 pixels above the list.
list_again() {
  e2e_before="$(shown_windows)"
  xdotool mousemove "$row_x" $((ly - 15)) click 1
  xdotool key ctrl+a BackSpace
  soon e2e_new_window && [ "$opened" = "$list" ]
}

pick "$over"
first="$picked"
wait_for 20 "the list of saved names again" list_again
# Two notches of the wheel over the list: other names under the same row.
xdotool mousemove "$row_x" "$(row_y "$over")" click 5 click 5
pick "$over"
[ "$picked" != "$first" ] || fail "the wheel did not scroll the list: row $over still picks $first"
wheeled="$picked"
wait_for 20 "the list of saved names again" list_again
xdotool mousemove "$row_x" "$(row_y "$over")" click 5 click 5
pick "$below"
[ "$picked" != "$wheeled" ] || fail "rows $over and $below picked the same name"
# A right click on the name field is the field's: the list stays.
wait_for 20 "the list of saved names again" list_again
xdotool mousemove "$row_x" $((ly - 15)) click 3
soon not_shown "$list" && fail "a right click on the name field closed the list"
# A click on the scroll bar's groove under its handle (at the top: the list opens scrolled to its
# first name) scrolls a page.
xdotool mousemove $((lx + lw - 4)) $((ly + lh * 3 / 4)) click 1
soon not_shown "$list" && fail "a click on the list's scroll bar closed the list"
pick "$over"
[ "$picked" != "$first" ] || fail "the scroll bar did not scroll the list: row $over still picks $first"

# Keys typed while the list is shown go into the name field: "Saved30" leaves one row. A click
# elsewhere on the form (left of the name field, on its label) then closes the list, not the
# form, and what was typed stays: Ctrl+Space shows the one name that matches it.
wait_for 20 "the list of saved names again" list_again
xdotool type --delay 30 Saved30
one_row() { geometry "$list" && [ "$gh" = 41 ]; }
wait_for 10 "the list narrowed to one row by the keys typed while it was shown" one_row
xdotool mousemove $((fx + 10)) $((ly - 15)) click 1
wait_for 10 "the list to close after a click beside it" not_shown "$list"
soon not_shown "$form" && fail "a click on the form beside the list closed the form"
opens "the list for the name typed before the click" xdotool key ctrl+space
{ [ "$opened" = "$list" ] && one_row; } || fail "the name typed before the click beside the list was lost"
xdotool key Escape
wait_for 10 "the list to close at Escape" not_shown "$list"
soon not_shown "$form" && fail "Escape in the shown list closed the form"

# Tamsin saved too; a new form (the old one closed with Escape) offers her: typed "Tams" shows
# her row alone, over the form, and a click on it logs her in with her saved password.
printf tarnwick | secret-tool store --label Tamsin service "$character" account Tamsin
xdotool key Escape
wait_for 10 "the form to close at Escape" not_shown "$form"
e2e_bar_opens "the character form" 500 1
form="$opened"
opens "Tamsin alone in the list" xdotool type --delay 30 Tams
list="$opened"
geometry "$list"
[ "$gh" = 41 ] || fail "the list for \"Tams\" is $gh pixels high, not one row of 41"
xdotool mousemove $((gx + 60)) $((gy + 20)) click 1
wait_for 20 "Tamsin logged in with the saved password" title_is '^Tarnwick \(Tamsin\)'
wait_for 10 "the character form to close" not_shown "$form"
e2e_settled_in_play
e2e_quit
echo "PASS: the list of saved names scrolls, highlights and picks with the mouse over and below the form"
