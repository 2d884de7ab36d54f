#!/usr/bin/env bash
# End to end: quitting during an update's download leaves no files behind. A fresh profile starts
# against a demo server that sends half of each data file and then nothing more; once part of a
# download lies in the update's staging folder, Ctrl-Q quits at once, and after the exit no
# staging folder ("UpdateStaging.*") and no partial download is left in the data folder.
#
#   quit_during_update.sh TARNWICK DEMO_SERVER XWDTOOL
#
# On failure the screen is left as e2e-update-quit-failure.png in the working folder.
set -euo pipefail

client="$1"
server="$2"
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh" update-quit "$3"

e2e_start_server --stall-updates
e2e_start_client '{}'
data="$work/data/Tarnwick"
# A staging folder holding part of a download.
downloading() { find "$data" -path "$data/UpdateStaging.*" -type f -name '*.gz' -size +0 2>/dev/null | grep -q .; }
wait_for 30 "part of a download in the update's staging folder" downloading

e2e_quit
left="$(find "$data" -name 'UpdateStaging.*' -o -name '*.gz' 2>/dev/null)"
[ -z "$left" ] || fail "the quit left the update's files behind: $left"
echo "PASS: quitting during an update's download leaves no files behind"
