#!/usr/bin/env bash
# End to end: a game server that accepts the connection and never sends a byte.
#
#   silent_server.sh TARNWICK DEMO_SERVER XWDTOOL
#
# A first start against the demo server installs the data files. Then the client starts with
# --server pointing at a listener that accepts every connection and stays silent, the time the
# server has to answer shortened to 15 s through the hidden "ServerAnswerDeadline" setting: the
# check for updates ends with the failure and its Retry button; Retry asks the server again;
# Ctrl-Q while that second check still waits ends the client with status 0, its waiting network
# thread woken by closing its socket rather than waited out (the client says "a network thread
# still ran at exit" on standard error when one had to be waited out).
set -euo pipefail

client="$1"
server="$2"
# shellcheck source=e2e_lib.sh
source "$(dirname "$0")/e2e_lib.sh" silent "$3"

deadline=15

e2e_start_server
e2e_start_client '{}'
wait_for 60 "the welcome bar (the data files installed)" welcome_bar
e2e_quit
kill -TERM "$server_pid"
wait "$server_pid" 2>/dev/null || true
python3 - "$work/config/Tarnwick/UserDefaults.json" "$deadline" <<'EOF'
import json, sys
path, seconds = sys.argv[1], int(sys.argv[2])
settings = json.load(open(path))
settings['ServerAnswerDeadline'] = seconds
json.dump(settings, open(path, 'w'))
EOF

# The silent server: prints its port, then "accepted N" and "closed N" as connections come and go.
python3 -u - >"$work/silent.out" 2>"$work/silent.err" <<'EOF' &
import select, socket, sys, time
start = time.monotonic()
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(('127.0.0.1', 0))
listener.listen(8)
print(listener.getsockname()[1])
connections = {}
accepted = 0
while True:
    readable, _, _ = select.select([listener] + list(connections), [], [])
    for sock in readable:
        if sock is listener:
            connection, _ = listener.accept()
            accepted += 1
            connections[connection] = accepted
            print('accepted', accepted)
            print('at %.1f' % (time.monotonic() - start), file=sys.stderr)
        elif not sock.recv(65536):
            print('closed', connections.pop(sock))
            print('at %.1f' % (time.monotonic() - start), file=sys.stderr)
            sock.close()
EOF
server_pid=$!
wait_for 10 "the silent server's port" grep -q . "$work/silent.out"
address="127.0.0.1:$(head -n 1 "$work/silent.out")"
listener_said() { grep -Fqx -- "$1" "$work/silent.out"; }

e2e_start_client -
wait_for 20 "the update check's connection" listener_said "accepted 1"
# The check gives up at the deadline and closes its socket.
wait_for $((deadline + 20)) "the check to give up on the silent server" listener_said "closed 1"

# The start-up pane shows the failure and, below it, the Retry button: the lowest band of the
# pane's middle column that is not the pane's own grey. Sets retry_y to its window y.
retry_y=""
retry_button() {
  shoot || return 1
  retry_y="$(python3 - "$xwdtool" "$work/shot.xwd" "$menu" <<'EOF'
import os, sys
sys.path.insert(0, os.path.dirname(sys.argv[1]))
from xwdtool import read_xwd
width, height, pixel = read_xwd(sys.argv[2])
top = int(sys.argv[3]) + 10
x = width // 2
column = [pixel(x, y) for y in range(top, height - 10)]
grey = max(set(column), key=column.count)  # the pane's own colour fills most of it
rows = [y for y in range(top, height - 10) if pixel(x, y) != grey or pixel(x - 20, y) != grey]
bands = []
for y in rows:
    if bands and y - bands[-1][1] <= 2:
        bands[-1][1] = y
    else:
        bands.append([y, y])
# The message and the button: two bands at least, the button the last, a button's height.
if len(bands) >= 2 and 12 <= bands[-1][1] - bands[-1][0] <= 60:
    print((bands[-1][0] + bands[-1][1]) // 2)
EOF
)"
  [ -n "$retry_y" ]
}
wait_for 20 "the failure and its Retry button" retry_button

# Retry asks the server again.
retry_asks() {
  click "$window" "$(($(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p') / 2))" "$retry_y"
  soon listener_said "accepted 2"
}
wait_for 20 "Retry to ask the server again" retry_asks

# Quitting while the second check waits ends at once.
listener_said "closed 2" && echo "note: the second check gave up before the quit (a slow machine)"
focus
xdotool key ctrl+q
asked=$(date +%s.%N)
e2e_wait_exit
python3 -c "print('process ended %.2f s after Ctrl-Q' % ($(date +%s.%N) - $asked))"
grep -Fq "a network thread still ran at exit" "$work/client.log" &&
  fail "quitting waited for a network thread instead of closing its socket"
wait_for 10 "the second check's socket to close" listener_said "closed 2"
echo "PASS: a silent server ends the check with a failure and Retry, and quitting while it waits ends at once"
