#!/usr/bin/env bash
# Two builds measured alternately by stack-cpu.sh under the same load (A B A B ...), so that
# whatever else the machine does falls on both: prints every run, then per build the median CPU
# share with the smallest and largest, and the median wake-ups a second.
#   bench/stack-ab.sh BUILD_A BUILD_B     ROUNDS=4, and stack-cpu.sh's DURATION, PAGES, CONTROL_PAGES
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 2 ] || { echo "usage: bench/stack-ab.sh BUILD_A BUILD_B" >&2; exit 2; }
rounds=${ROUNDS:-4}
results=$(mktemp)
trap 'rm -f "$results"' EXIT
for r in $(seq 1 "$rounds"); do
  for side in A B; do
    if [ "$side" = A ]; then build=$1; else build=$2; fi
    out=$(bench/stack-cpu.sh "$build")
    cpu=$(awk '/application CPU/ {print $4}' <<<"$out")
    wakeups=$(awk '/wake-ups/ {print $4}' <<<"$out")
    echo "stack-ab: round $r $side $build: $cpu %, $wakeups wake-ups/s"
    echo "$side $cpu $wakeups" >>"$results"
  done
done
median() { sort -g | awk '{v[n++] = $1} END {print (n % 2 ? v[int(n / 2)] : (v[n / 2 - 1] + v[n / 2]) / 2), v[0], v[n - 1]}'; }
for side in A B; do
  read -r m lo hi < <(awk -v s="$side" '$1 == s {print $2}' "$results" | median)
  read -r w _ _ < <(awk -v s="$side" '$1 == s {print $3}' "$results" | median)
  printf "stack-ab: %s median %.3f %% (min %.3f, max %.3f, %d runs, %s pages), %s wake-ups/s\n" \
    "$side" "$m" "$lo" "$hi" "$rounds" "${PAGES:-3}" "$w"
done
