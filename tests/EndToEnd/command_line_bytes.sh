#!/usr/bin/env bash
# End to end: movie files named on the command line keep their names' bytes. A name need not be
# UTF-8 (here Latin-1 "café" and bytes that are no text at all); the program must open the very
# file it was given.
#
#   command_line_bytes.sh TARNWICK
#
# A stand-in for a running client holds the hand-over (its lock and its socket, in a runtime folder
# of the test's own) and writes down the paths a start of the program hands to it. The start, with
# its options and relative names, hands them over and ends; each path must be the given one made
# absolute, byte for byte. No display is needed: the start ends before any window.
set -euo pipefail

client="$(realpath "$1")"
work="$(cd "$(mktemp -d)" && pwd -P)"
listener=""
cleanup() {
  [ -z "$listener" ] || kill "$listener" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -m 700 "$work/run" "$work/run/Tarnwick" "$work/movies"
socket="$work/run/Tarnwick/com.fennmark.tarnwick.client-open-file.socket"
python3 - "$socket" "$work/received" <<'PY' &
import fcntl, os, socket, struct, sys
path, out = sys.argv[1], sys.argv[2]
lock = open(path + ".lock", "w")
fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(8)
open(out + ".ready", "w").close()
with open(out, "wb") as received:
    while True:
        connection, _ = server.accept()
        with connection:
            data = b""
            while len(data) < 4 or len(data) < 4 + struct.unpack(">I", data[:4])[0]:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                data += chunk
            received.write(data[4:] + b"\n")
            received.flush()
            connection.sendall(b"\x01")
PY
listener=$!
for _ in $(seq 100); do [ -e "$work/received.ready" ] && break; sleep 0.1; done
[ -e "$work/received.ready" ] || fail "the stand-in client did not start"

latin1=$'caf\xe9.twmov'
raw=$'\xff\xfe.twmov'
status=0
(cd "$work/movies" && env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config" \
  XDG_DATA_HOME="$work/data" timeout 60 "$client" --server 127.0.0.1:1 "$latin1" -- "$raw" \
  >"$work/client.log" 2>&1) || status=$?
[ "$status" = 0 ] || fail "the start exited with status $status: $(tail -n 5 "$work/client.log")"
printf '%s\n' "$work/movies/$latin1" "$work/movies/$raw" >"$work/expected"
cmp -s "$work/expected" "$work/received" ||
  fail "the paths handed over differ from the names given: $(od -c "$work/received" | head -n 8)"
echo "PASS: names that are not UTF-8 reached the running client byte for byte"
