#!/usr/bin/env bash
# End to end: a keystroke macro sends a line to the server.
#
#   macro_keystroke.sh TARNWICK DEMO_SERVER
#
# The profile's macro folder holds a file for each demo character whose F6 macro sends a line.
# After the demo button logs a character in, F6 is pressed in the main window and the demo
# server must report that very line as a command from the client; the macro folder must have
# gained the shared "Default" file.
set -euo pipefail

client="$1"
server="$2"
work="$(mktemp -d -t tw-e2e-macro.XXXXXX)"
pids=()

finish() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

die() {
  echo "FAIL: $*" >&2
  echo "--- client output" >&2; tail -n 30 "$work/client.log" >&2 || true
  echo "--- demo server output" >&2; tail -n 20 "$work/server.err" >&2 || true
  exit 1
}

# until_true SECONDS WHAT COMMAND...: retries the command every 0.25 s.
until_true() {
  local limit=$((SECONDS + $1)) what="$2"
  shift 2
  while ! "$@"; do
    ((SECONDS < limit)) || die "timed out waiting for $what"
    sleep 0.25
  done
}

openbox >/dev/null 2>&1 &
pids+=($!)
"$server" >"$work/server.out" 2>"$work/server.err" &
pids+=($!)
until_true 10 "the demo server" grep -q . "$work/server.out"

# The macro folder, recorded as the "MacroFolder" folder bookmark (path, device, inode).
macros="$work/macros"
mkdir -p "$macros" "$work/config/Tarnwick" "$work/data"
for character in Pip Wren; do
  printf 'f6 "macro line from F6" \\r\n' >"$macros/$character"
done
read -r device inode < <(stat -c '%d %i' "$macros")
printf '{\n  "DelayQuittingWhilePlaying": false,\n  "MacroFolder": {"path": "%s", "device": %s, "inode": %s}\n}\n' \
  "$macros" "$device" "$inode" >"$work/config/Tarnwick/UserDefaults.json"

UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=0" QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" \
  XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work" "$client" --server "$(head -n 1 "$work/server.out")" \
  >"$work/client.log" 2>&1 &
client_pid=$!
pids+=("$client_pid")

window=""
main_window() { window="$(xdotool search --onlyvisible --name '^Tarnwick' 2>/dev/null | head -n 1)"; [ -n "$window" ]; }
until_true 20 "the main window" main_window
# The demo button is the first of the welcome bar, once the data files are in.
data_files() { [ -s "$work/data/Tarnwick/TW_Images.twdata" ] && [ -s "$work/data/Tarnwick/TW_Sounds.twdata" ]; }
until_true 30 "the data files" data_files
sleep 1
demo_login() {
  # 20: the menu bar above the game picture.
  xdotool mousemove --window "$window" 30 $((20 + 29)) click 1
  sleep 1
  xdotool getwindowname "$window" | grep -Eq '^Tarnwick \((Pip|Wren)\)'
}
until_true 30 "a demo character logged in" demo_login
grep -q "logged in" "$work/server.err" || die "the server saw no log-in"
[ -f "$macros/Default" ] || until_true 10 "the shared Default file" test -f "$macros/Default"

# F6 in the main window runs the keystroke macro, whose line goes to the server.
xdotool windowactivate --sync "$window" 2>/dev/null || true
sent() {
  xdotool key F6
  sleep 0.5
  grep -q '^command: macro line from F6$' "$work/server.err"
}
until_true 20 "the macro's line at the server" sent

xdotool key ctrl+q
until_true 15 "the client to quit" bash -c "! kill -0 $client_pid 2>/dev/null"
echo "PASS: the F6 macro's line reached the server"
