#!/bin/bash
# run_repeatedly.sh COUNT PROGRAM [ARGUMENT...]: runs PROGRAM COUNT times, one run after the other,
# an argument @FOLDER@ standing for a fresh empty folder of each run's own; fails at the first run
# that ends with another status than 0 or writes a sanitizer report, and shows what that run wrote.
count=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for ((run = 1; run <= count; run++)); do
  folder="$scratch/run-$run"
  mkdir "$folder"
  arguments=()
  for argument in "$@"; do arguments+=("${argument//@FOLDER@/$folder}"); done
  "${arguments[@]}" >"$scratch/output" 2>&1
  status=$?
  if [ "$status" -ne 0 ] || grep -qE "Sanitizer|runtime error" "$scratch/output"; then
    cat "$scratch/output"
    echo "run $run of $count: status $status"
    exit 1
  fi
  rm -rf "$folder"
done
echo "$count runs, each ended with status 0 and no report"
