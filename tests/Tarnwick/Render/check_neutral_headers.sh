#!/bin/sh
# Keeps the renderer seams where they are: no header of the backend-neutral render folder
# (Tarnwick/Render outside Software/ and GPU/) or of the data-file library includes cairo, Qt,
# OpenGL or a header of the client above it. Run by ctest; prints each offending line.
#
# usage: check_neutral_headers.sh <repository root>
set -u
root=${1:?repository root}
cd "$root" || exit 2

status=0
# check <folder> <allowed project-header pattern> [<excluded subfolder>...]
check() {
    folder=$1
    allowed=$2
    shift 2
    prune=""
    for sub in "$@"; do prune="$prune -path $folder/$sub -prune -o"; done
    # shellcheck disable=SC2086
    for header in $(find "$folder" $prune -name '*.h' -print | sort); do
        # System headers of a drawing or widget library.
        if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(cairo|pixman|Q[A-Za-z]|GL/|GLES|EGL/|epoxy/)' "$header"; then
            echo "  ^ $header includes a drawing or widget library" >&2
            status=1
        fi
        # Project headers outside what the folder may know.
        grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"Tarnwick/' "$header" | while IFS= read -r line; do
            path=$(printf '%s\n' "$line" | sed -E 's/.*"([^"]+)".*/\1/')
            if ! printf '%s\n' "$path" | grep -qE "$allowed"; then
                echo "$header: $line" >&2
                echo "  ^ $header includes a client header" >&2
                echo bad
            fi
        done | grep -q bad && status=1
        :
    done
}

check Tarnwick/Render '^Tarnwick/(Core|Accounts|DataFiles|GameState)/|^Tarnwick/Render/([^SG]|S[^o]|G[^P])' Software GPU
check Tarnwick/DataFiles '^Tarnwick/DataFiles/'

if [ "$status" -ne 0 ]; then
    echo "Backend-neutral headers must not include cairo, Qt, OpenGL or client headers." >&2
fi
exit "$status"
