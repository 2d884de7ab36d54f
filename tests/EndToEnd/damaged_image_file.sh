#!/usr/bin/env bash
# End to end: the client started on a damaged image data file repairs it.
#
#   damaged_image_file.sh TARNWICK DEMO_SERVER XWDTOOL
#
# A fresh profile downloads the data files and quits. Then, once for each way the image file can
# be damaged (cut to half, emptied, its first 512 bytes zeroed, random bytes of the same size,
# 2,000 bytes flipped, a folder in its place), the client starts on it: the file counts as
# missing, so the update downloads it whole again, the welcome bar appears, the file is the one
# the server serves, and Ctrl-Q ends the client with status 0 (no fatal error on the way).
set -euo pipefail

client="$1"
server="$2"
source "$(dirname "$0")/e2e_lib.sh" damaged "$3"

image="$work/data/Tarnwick/TW_Images.twdata"

e2e_start_server
e2e_start_client '{}'
wait_for 60 "the welcome bar" welcome_bar
[ -s "$image" ] || fail "the image data file was not downloaded"
cp "$image" "$work/served.twdata"
e2e_quit

repaired() { [ -f "$image" ] && cmp -s "$image" "$work/served.twdata"; }

for damage in half empty zeroed random flipped folder; do
  cp "$work/served.twdata" "$image"
  python3 - "$image" "$damage" <<'EOF'
import os, random, sys
path, damage = sys.argv[1], sys.argv[2]
data = bytearray(open(path, 'rb').read())
rng = random.Random(2000)
if damage == 'half':
    data = data[:len(data) // 2]
elif damage == 'empty':
    data = bytearray()
elif damage == 'zeroed':
    data[:512] = bytes(min(512, len(data)))
elif damage == 'random':
    data = bytearray(rng.getrandbits(8) for _ in range(len(data)))
elif damage == 'flipped':
    for position in rng.sample(range(len(data)), 2000):
        data[position] ^= 0xFF
if damage == 'folder':
    os.remove(path)
    os.mkdir(path)
    open(os.path.join(path, 'kept.txt'), 'w').write('not the client\'s')
else:
    open(path, 'wb').write(data)
EOF
  repaired && fail "the $damage file is still the served one"
  e2e_start_client -
  wait_for 60 "the welcome bar on the repaired file ($damage)" welcome_bar
  repaired || fail "the $damage image file was not downloaded again"
  grep -q "Fatal error" "$work/client.log" && fail "a fatal error with the $damage file"
  e2e_quit
done
# The folder was moved aside, not deleted.
ls "$work/data/Tarnwick/"TW_Images.twdata.moved-aside-*/kept.txt >/dev/null 2>&1 ||
  fail "the folder in the image file's place was not kept"
echo "PASS: each damaged image file was downloaded again and the client played on"
