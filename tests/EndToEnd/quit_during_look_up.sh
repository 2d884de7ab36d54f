#!/usr/bin/env bash
# End to end: quitting while the game server's name is being looked up and the DNS server never
# answers.
#
#   quit_during_look_up.sh TARNWICK DEMO_SERVER XWDTOOL
#
# The client reaches the demo server under a made-up name, looked up by the library that
# $TW_UNANSWERED_LOOK_UP names (UnansweredLookUp.c, preloaded), which answers 127.0.0.1 at first:
# the data files are installed and the welcome bar shows. From then on the name's look-ups go
# unanswered, for good. "Play the Demo", and Ctrl-Q once its look-up waits: the window goes at once
# and the process ends soon after with status 0, though the look-up never returns (no thread at
# the end may wait for it). The times from the keys are printed; only a generous bound is asserted.
set -euo pipefail

client="$1"
server="$2"
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh" lookup "$3"
[ -f "${TW_UNANSWERED_LOOK_UP:-}" ] || fail "TW_UNANSWERED_LOOK_UP names no library"

e2e_start_server
name=unanswered-look-up.invalid
address="$name:${address##*:}"
silence="$work/silence"
look_ups="$work/look-ups"
e2e_start_client '{}' LD_PRELOAD="$TW_UNANSWERED_LOOK_UP" TW_LOOK_UP_NAME="$name" TW_LOOK_UP_SILENCE="$silence" \
  TW_LOOK_UP_LOG="$look_ups"
wait_for 60 "the welcome bar (the data files installed through the made-up name)" welcome_bar

touch "$silence"
unanswered() { [ -s "$look_ups" ]; }
e2e_bar_click "the demo's look-up of the server's name, unanswered" 30 1 unanswered
focus
xdotool key ctrl+q
# Generous, as for a quit while playing: a sanitized build takes seconds to end on a loaded machine,
# and a wait for the look-up would hold the process for good.
e2e_timed_exit "$(date +%s.%N)" "$(e2e_limit 10)"
grep -q "Sanitizer" "$work/client.log" && fail "the client wrote a sanitizer report"
grep -Fq "a network thread still ran at exit" "$work/client.log" &&
  fail "the quit waited for a network thread"
echo "PASS: quitting while the server's name goes unanswered ends the process at once"
