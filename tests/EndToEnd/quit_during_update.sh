#!/usr/bin/env bash
# End to end: quitting during an update leaves no files behind, and the files an update left all
# the same (a crash, a kill) go at the next start.
#  1. A fresh profile starts against a demo server that sends half of each data file and then
#     nothing more; once part of a download lies in the update's staging folder, Ctrl-Q quits at
#     once, and after the exit no staging folder ("UpdateStaging.*") and no partial download is
#     left in the data folder.
#  2. The same against a server whose image file inflates to 3 GiB: Ctrl-Q once 100 MB of it are
#     inflated, and after the exit nothing of the update is left.
#  3. With the data files current (no update comes), a staging folder planted in the data folder
#     is gone after the next start.
#  4. Another process keeps the data folder's staging lock (".UpdateStaging.lock") for ever, as a
#     client stopped on another machine of an NFS home does: with the data files gone, the window
#     still answers at once (Preferences opens during the update), the update installs, and a
#     Ctrl-Q typed right after a start still ends the client.
#
#   quit_during_update.sh TARNWICK DEMO_SERVER XWDTOOL
#
# On failure the screen is left as e2e-update-quit-failure.png in the working folder.
set -euo pipefail

client="$1"
server="$2"
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh" update-quit "$3"

data="$work/data/Tarnwick"
leftovers() { find "$data" -name 'UpdateStaging.*' -o -name '*.gz' -o -name '*.decompressed.twdata' 2>/dev/null; }
restart_server() {
  kill -TERM "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  e2e_start_server "$@"
}

e2e_start_server --stall-updates
e2e_start_client '{}'
# A staging folder holding part of a download.
downloading() { find "$data" -path "$data/UpdateStaging.*" -type f -name '*.gz' -size +0 2>/dev/null | grep -q .; }
wait_for 30 "part of a download in the update's staging folder" downloading
e2e_quit
left="$(leftovers)"
[ -z "$left" ] || fail "the quit left the update's files behind: $left"
echo "PASS: quitting during an update's download leaves no files behind"

restart_server --large-updates
e2e_start_client -
inflating() { find "$data" -path "$data/UpdateStaging.*" -name '*.decompressed.twdata' -size +100M 2>/dev/null | grep -q .; }
wait_for 60 "100 MB of the image file inflated" inflating
e2e_quit
left="$(leftovers)"
[ -z "$left" ] || fail "the quit during the inflation left the update's files behind: $left"
echo "PASS: quitting while an update's file inflates leaves no files behind"

restart_server
e2e_start_client -
installed() { [ -f "$data/TW_Images.twdata" ] && [ -f "$data/TW_Sounds.twdata" ] && [ -z "$(leftovers)" ]; }
wait_for 60 "the update installed" installed
e2e_quit
mkdir -p "$data/UpdateStaging.k1LLed"
head -c 1048576 /dev/zero >"$data/UpdateStaging.k1LLed/TW_Images.1224_1.decompressed.twdata"
e2e_start_client -
swept() { [ ! -e "$data/UpdateStaging.k1LLed" ]; }
wait_for 30 "the leftover staging folder removed at start" swept
e2e_quit
echo "PASS: the next start removes what an update left behind"

rm -f "$data/TW_Images.twdata" "$data/TW_Sounds.twdata"
# The holder is the sleep itself, which keeps the locked descriptor: ending it lets go of the lock.
(exec 9>"$data/.UpdateStaging.lock" && flock 9 && exec sleep 100000) &
holder=$!
trap 'kill "$holder" 2>/dev/null || true; cleanup' EXIT
lock_taken() { ! flock -n "$data/.UpdateStaging.lock" true; }
wait_for 10 "the staging lock held by another process" lock_taken
e2e_start_client -
focus
xdotool key ctrl+comma
find_prefs() { xdotool search --onlyvisible --name '^Preferences$' >/dev/null 2>&1; }
wait_for 10 "the Preferences window while the update waits on nothing" find_prefs
xdotool key Escape
wait_for 60 "the update installed while another process holds the staging lock" installed
e2e_quit
rm -f "$data/TW_Images.twdata" "$data/TW_Sounds.twdata"
e2e_start_client -
e2e_quit
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
echo "PASS: a staging lock another process keeps holds neither the window, the update nor the quit"
