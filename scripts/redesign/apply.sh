#!/bin/bash
# Replays the renderer split, the renames of types named after Apple technologies and the
# "one main type per file" moves on a tree, so that a branch merged later can be brought in line
# by running it again. Every step may be run any number of times.
#
#   scripts/redesign/apply.sh move      git mv every pair of moves.txt whose old file still exists
#   scripts/redesign/apply.sh rewrite   rewrite includes of moved headers and the renamed
#                                       identifiers (renames.txt) in every tracked source file
#
# Commit "move" alone (a pure rename keeps git's rename detection for other branches' edits),
# then "rewrite".
#
# After merging a branch that still uses the old names: resolve conflicts in favour of that
# branch's lines, then run "move" and "rewrite" again. CMake dependency lists are not rewritten:
# a target that used TarnwickRender for pictures, scene or renderers links TarnwickRenderRaster,
# TarnwickRenderScene, TarnwickRenderSoftware or TarnwickRenderGPU (render-targets.txt).
set -euo pipefail
cd "$(git rev-parse --show-toplevel)"
here=scripts/redesign

pairs() { grep -v '^\s*\(#\|$\)' "$1"; }

case "${1:-}" in
move)
  pairs $here/moves.txt | while read -r old new; do
    if [ -e "$old" ] && [ ! -e "$new" ]; then
      mkdir -p "$(dirname "$new")"
      git mv "$old" "$new"
    fi
  done
  ;;
rewrite)
  script=$(mktemp)
  trap 'rm -f "$script"' EXIT
  # Header paths: only whole quoted paths (so PlayField.h never touches PlayFieldSurface.h), plus
  # a path standing alone in CMake or shell text.
  pairs $here/moves.txt | while read -r old new; do
    case "$old" in *.h)
      o=$(printf '%s' "$old" | sed 's/[.]/\\./g')
      printf 's#"%s"#"%s"#g\n' "$o" "$new"
      printf 's#\\b%s\\b#%s#g\n' "$o" "$new"
      # Comments name a header by its file name, or by its folder and file name.
      ob=$(basename "$o"); nb=$(basename "$new")
      od=$(basename "$(dirname "$old")"); nd=$(basename "$(dirname "$new")")
      if [ "$ob" != "$nb" ] || [ "$od" != "$nd" ]; then
        printf 's#(^|[ (])%s/%s\\b#\\1%s/%s#g\n' "$od" "$ob" "$nd" "$nb"
      fi
      if [ "$ob" != "$nb" ]; then printf 's#(^|[ (])%s\\b#\\1%s#g\n' "$ob" "$nb"; fi
      ;;
    esac
  done >"$script"
  # Identifiers: whole words, or word starts where the table says so (a trailing "*").
  pairs $here/renames.txt | while read -r old new; do
    case "$old" in
    *\*) printf 's/\\b%s/%s/g\n' "${old%\*}" "$new" ;;
    *) printf 's/\\b%s\\b/%s/g\n' "$old" "$new" ;;
    esac
  done >>"$script"
  git ls-files -z -- '*.h' '*.cpp' '*.cc' '*.txt' '*.cmake' '*.sh' '*.md' '*.py' 'tests/EndToEnd/*' \
    ':!:scripts/redesign/*' |
    xargs -0 grep -lZ -E "$(pairs $here/renames.txt | awk '{sub(/\*$/,"",$1); print $1}' | paste -sd'|')|$(pairs $here/moves.txt | awk '$1 ~ /\.h$/ {n=split($1,p,"/"); print p[n]}' | sed 's/[.]/\\./g' | paste -sd'|')" |
    xargs -0 -r sed -i -E -f "$script"
  ;;
*)
  echo "usage: $0 move|rewrite" >&2
  exit 2
  ;;
esac
