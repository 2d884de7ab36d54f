#!/bin/bash
# run_repeatedly.sh COUNT [--within SECONDS] PROGRAM [ARGUMENT...]: runs PROGRAM COUNT times, one run
# after the other, an argument @FOLDER@ standing for a fresh empty folder of each run's own; fails at
# the first run that ends with another status than 0, writes a sanitizer report or, with --within,
# has not ended SECONDS after it began (it is then killed), and shows what that run wrote.
count=$1
shift
within=""
if [ "$1" = "--within" ]; then
  within=$2
  shift 2
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
longest=0
for ((run = 1; run <= count; run++)); do
  folder="$scratch/run-$run"
  mkdir "$folder"
  arguments=()
  for argument in "$@"; do arguments+=("${argument//@FOLDER@/$folder}"); done
  began=$(date +%s%N)
  if [ -n "$within" ]; then
    timeout -s KILL "$within" "${arguments[@]}" >"$scratch/output" 2>&1
  else
    "${arguments[@]}" >"$scratch/output" 2>&1
  fi
  status=$?
  took=$((($(date +%s%N) - began) / 1000000))
  ((took > longest)) && longest=$took
  if [ -n "$within" ] && [ "$status" -eq 137 ]; then
    cat "$scratch/output"
    echo "run $run of $count: still running $within s after it began (killed)"
    exit 1
  fi
  if [ "$status" -ne 0 ] || grep -qE "Sanitizer|runtime error" "$scratch/output"; then
    cat "$scratch/output"
    echo "run $run of $count: status $status"
    exit 1
  fi
  rm -rf "$folder"
done
echo "$count runs, each ended with status 0 and no report; the longest took $longest ms"
