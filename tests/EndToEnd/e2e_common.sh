# Shared by the end-to-end scripts that run the client against the demo server: a work folder,
# clean-up of everything started, failure reports with a screenshot, and waiting with a limit.
#
#   source e2e_common.sh NAME     (with xwdtool set to the screenshot tool's path)
#
# Sets work; the caller sets server_pid, client_pid and wm_pid as it starts them. On failure the
# whole screen is left as e2e-NAME-failure.png in the working folder.

e2e_name="$1"
work="$(mktemp -d -t "tw-e2e-$e2e_name.XXXXXX")"
server_pid=""
client_pid=""
wm_pid=""

cleanup() {
  if [ -n "$client_pid" ] && kill -0 "$client_pid" 2>/dev/null; then kill -KILL "$client_pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; fi
  if [ -n "$wm_pid" ]; then kill -TERM "$wm_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  local shot="$PWD/e2e-$e2e_name-failure.png"
  # What the screen shows, forms and menus included (xwd -root draws those black: see xwdtool.py).
  python3 "$xwdtool" screen "$work/shot.xwd" 2>/dev/null &&
    python3 "$xwdtool" png "$work/shot.xwd" "$shot" && echo "screenshot: $shot" >&2
  echo "--- client output" >&2
  tail -n 20 "$work/client.log" >&2 || true
  # A sanitizer's report is worth more than the last lines: print it whole.
  if grep -q "ERROR: .*Sanitizer" "$work/client.log" 2>/dev/null; then
    echo "--- client sanitizer report" >&2
    sed -n '/ERROR: .*Sanitizer/,$p' "$work/client.log" | head -n 80 >&2
  fi
  echo "--- demo server output" >&2
  tail -n 20 "$work/server.err" >&2 || true
  if [ -n "$wm_pid" ]; then
    echo "--- window manager output" >&2
    tail -n 20 "$work/openbox.log" >&2 || true
  fi
  exit 1
}

# A command that fails outside a condition ends the script (set -e) without a word of its own:
# name it, with the report above. Only the script's own shell reports; a subshell ends as before.
set -E
trap 'e2e_status=$?; [ "$BASHPID" != "$$" ] || fail "line $LINENO${FUNCNAME:+ (in ${FUNCNAME[*]})}: \"$BASH_COMMAND\" ended with status $e2e_status"' ERR

# The scripts' limits are what each step takes at most on a quiet machine. A sanitized build on
# two busy cores (a small laptop, a shared CI runner) takes several times as long, so every wait
# is allowed e2e_slack times its limit (TW_E2E_SLACK sets another factor). A limit only costs
# time when the test fails; CTest's timeout for each script stays above the sum of its waits.
e2e_slack="${TW_E2E_SLACK:-3}"
# e2e_limit SECONDS: the whole seconds a limit of SECONDS stands for here.
e2e_limit() { echo $(($1 * e2e_slack)); }

# Runs "$@" every 0.25 s until it succeeds; fails after $1 seconds (times the slack above) or when
# the client has ended.
wait_for() {
  local seconds="$1" what="$2"
  shift 2
  local limit
  limit="$(e2e_limit "$seconds")"
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out waiting for $what ($limit s)"
    [ -z "$client_pid" ] || kill -0 "$client_pid" 2>/dev/null || fail "the client ended while waiting for $what"
    sleep 0.25
  done
}

# soon CHECK...: whether CHECK comes true within 2 s (times the slack). For an input that may come
# before what it acts on is there (a row not filled in yet, macros not loaded yet): inside a
# wait_for, the input is given again when its effect does not follow.
soon() {
  local deadline=$((SECONDS + $(e2e_limit 2)))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.25
  done
}
