#!/usr/bin/env bash
# End to end: quitting while Tamsin plays, on the X display in $DISPLAY.
#
#   quit_while_playing.sh TARNWICK DEMO_SERVER XWDTOOL
#
# Ctrl-Q held past the confirmation's second and released: the main window goes away at once and
# the process ends soon after, however much (links, helpers, a recording) was still running, and
# the recording is finished. The times from the key release are printed; only a generous bound is
# asserted.
set -euo pipefail

client="$1"
server="$2"
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh" quit "$3"

e2e_start_server
e2e_start_client '{ "NeverRememberCharacters": ["Tamsin"] }'
wait_for 40 "the welcome bar" welcome_bar
e2e_log_in_tamsin
# A recording running at quit must not hold the process either.
type_line '\record on'
wait_for 10 "a movie file in the movie folder" movie_file
# A recording keeps its file only once a datagram is in it: wait for one past the opening frames.
opening="$(stat -c %s "$movie_folder/"*.twmov)"
recorded() { [ "$(stat -c %s "$movie_folder/"*.twmov)" -gt "$opening" ]; }
wait_for 10 "a recorded datagram in the movie" recorded

e2e_hold_quit_keys
xdotool keyup ctrl+q
released=$(date +%s.%N)
hidden=""
while kill -0 "$client_pid" 2>/dev/null; do
  if [ -z "$hidden" ] && [ -z "$(window_named '^Tarnwick')" ]; then hidden=$(date +%s.%N); fi
  elapsed=$(python3 -c "print($(date +%s.%N) - $released)")
  above "$elapsed" "$(e2e_limit 10)" && fail "the client still runs $(e2e_limit 10) s after the quit"
  sleep 0.02
done
ended=$(date +%s.%N)
[ -n "$hidden" ] || hidden=$ended
python3 -c "print('windows hidden after %.2f s, process ended after %.2f s' % ($hidden - $released, $ended - $released))"
status=0
wait "$client_pid" || status=$?
client_pid=""
[ "$status" -eq 0 ] || fail "the client exited with status $status"
movie_counted 0 || fail "the recording running at quit was not finished"
# Generous: the windows go at once, but the process of a sanitized build takes 5 s to end on a
# loaded machine and up to 17 s pinned to two cores beside two CPU burners (the loop above fails
# it at the same bound); what would hold the process (a link, a helper, the recording) holds it
# for good.
above "$(e2e_limit 10)" "$(python3 -c "print($ended - $released)")" || fail "quitting took more than $(e2e_limit 10) s"
echo "PASS: quitting while playing hides the windows at once and ends the process"
