#!/bin/sh
# Runs the real-keyring tests inside a private D-Bus session with an unlocked gnome-keyring-daemon,
# so the developer's own keyring is never touched. Usage: run_real_keyring_test.sh <test binary>
set -u
binary="$1"
if ! command -v dbus-run-session >/dev/null 2>&1; then
    echo "SKIP: dbus-run-session is missing (install the dbus package through scripts/setup)"
    exit 77
fi
if ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
    echo "gnome-keyring-daemon is missing (install gnome-keyring through scripts/setup)" >&2
    exit 1
fi
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
# A fresh home and data folder: the daemon creates its login keyring there, unlocked by "test".
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export TW_REAL_KEYRING=1
exec dbus-run-session -- sh -c '
    echo -n test | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
    exec "$0" --gtest_filter="RealKeyring*"
' "$binary"
