#!/bin/sh
# Runs the real-keyring tests against a private, unlocked gnome-keyring-daemon (see
# scripts/with-test-keyring), so the developer's own keyring is never touched. scripts/test runs
# the whole suite that way; this wrapper gives a plain ctest run the same.
#   run_real_keyring_test.sh <test binary>
set -eu
exec "$(dirname "$0")/../../../scripts/with-test-keyring" "$1" --gtest_filter="RealKeyring*"
