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
# Generous: the windows go at once, but the process of a sanitized build takes 5 s to end on a
# loaded machine and up to 17 s pinned to two cores beside two CPU burners; what would hold the
# process (a link, a helper, the recording) holds it for good.
e2e_timed_exit "$(date +%s.%N)" "$(e2e_limit 10)"
movie_counted 0 || fail "the recording running at quit was not finished"
echo "PASS: quitting while playing hides the windows at once and ends the process"
