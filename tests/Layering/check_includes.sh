#!/usr/bin/env bash
# Fails when a header of a layer that must stay free of drawing and widget libraries (cairo,
# pixman, Qt, OpenGL, EGL) and of the client above it includes one of them, so that the helper
# programs and both renderers can keep linking these layers.
#
#   check_includes.sh ROOT NAME PATH... [-- ALLOWED_CLIENT_PREFIX...]
#
# PATH is a folder (every header below it) or a single header, relative to ROOT. Client headers
# are those under "Tarnwick/"; an ALLOWED_CLIENT_PREFIX (e.g. "Tarnwick/DataFiles/TWFileCore")
# lets a layer that lives inside the client tree include its own headers.
set -euo pipefail
root="$1" name="$2"
shift 2
paths=()
allowed=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do paths+=("$1"); shift; done
[ $# -gt 0 ] && shift
allowed=("$@")

headers=()
for p in "${paths[@]}"; do
  if [ -d "$root/$p" ]; then
    while IFS= read -r h; do headers+=("$h"); done < <(find "$root/$p" -name '*.h' | sort)
  elif [ -f "$root/$p" ]; then
    headers+=("$root/$p")
  else
    echo "$name: $p does not exist" >&2
    exit 1
  fi
done

status=0
for h in "${headers[@]}"; do
  while IFS= read -r line; do
    target=$(printf '%s\n' "$line" | sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\1/')
    bad=""
    case "$target" in
      cairo*|*/cairo.h|pixman*) bad="cairo" ;;
      Q[A-Z]*|Qt*/*|Qt[A-Z]*) bad="Qt" ;;
      GL/*|GLES*|EGL/*|epoxy/*) bad="OpenGL" ;;
      Tarnwick/*)
        bad="a client header"
        for a in "${allowed[@]}"; do
          case "$target" in "$a"*) bad="" ;; esac
        done
        ;;
    esac
    if [ -n "$bad" ]; then
      echo "$name: ${h#$root/} includes $bad: $target" >&2
      status=1
    fi
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$h" || true)
done
if [ "$status" -eq 0 ]; then echo "$name: ${#headers[@]} headers checked"; fi
exit "$status"
