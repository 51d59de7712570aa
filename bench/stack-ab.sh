#!/usr/bin/env bash
# Builds measured in turn by stack-cpu.sh under the same load (A B C A B C ...), so
# that whatever else the machine does falls on all of them: prints every run, then per build
# the median CPU share with the smallest and largest, its ratio to the first build's median,
# and the median wake-ups a second. With FLOOR=1 every run has stack-cpu.sh's floor beside it, and
# each build's line gives the median of its runs' ratios to the floor run beside them.
#   bench/stack-ab.sh BUILD_A [BUILD_B ...]
#                                         ROUNDS=4, FLOOR=0, and stack-cpu.sh's DURATION, PAGES,
#                                         CONTROL_PAGES
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: bench/stack-ab.sh BUILD_A [BUILD_B ...]" >&2; exit 2; }
rounds=${ROUNDS:-4}
export FLOOR=${FLOOR:-0}
builds=("$@")
labels=(A B C D E F G H I J)
[ ${#builds[@]} -le ${#labels[@]} ] || { echo "stack-ab: at most ${#labels[@]} builds" >&2; exit 2; }
results=$(mktemp)
trap 'rm -f "$results"' EXIT
for r in $(seq 1 "$rounds"); do
  for i in "${!builds[@]}"; do
    side=${labels[$i]}
    build=${builds[$i]}
    out=$(bench/stack-cpu.sh "$build")
    cpu=$(awk '/application CPU/ {print $4}' <<<"$out")
    wakeups=$(awk '/application wake-ups/ {print $4}' <<<"$out")
    floor=$(awk '/stack-cpu: floor/ {for (i = 1; i < NF; i++) if ($i == "CPU") print $(i + 1)}' <<<"$out")
    echo "stack-ab: round $r $side $build: $cpu %, $wakeups wake-ups/s${floor:+, floor $floor %}"
    echo "$side $cpu $wakeups ${floor:--}" >>"$results"
  done
done
median() { sort -g | awk '{v[n++] = $1} END {print (n % 2 ? v[int(n / 2)] : (v[n / 2 - 1] + v[n / 2]) / 2), v[0], v[n - 1]}'; }
first=
for i in "${!builds[@]}"; do
  side=${labels[$i]}
  read -r m lo hi < <(awk -v s="$side" '$1 == s {print $2}' "$results" | median)
  read -r w _ _ < <(awk -v s="$side" '$1 == s {print $3}' "$results" | median)
  [ -n "$first" ] || first=$m
  ratio=$(awk -v m="$m" -v f="$first" 'BEGIN {printf "%.2f", (f > 0 ? m / f : 0)}')
  floors=
  if [ "$FLOOR" != 0 ]; then
    read -r fm _ _ < <(awk -v s="$side" '$1 == s {print $4}' "$results" | median)
    read -r fr flo fhi < <(awk -v s="$side" '$1 == s && $4 > 0 {print $2 / $4}' "$results" | median)
    floors=$(printf ", floor median %.3f %%, %.2f times its floor (%.2f to %.2f)" "$fm" "$fr" "$flo" "$fhi")
  fi
  printf "stack-ab: %s median %.3f %% (min %.3f, max %.3f, %d runs, %s pages), %s of A, %s wake-ups/s%s: %s\n" \
    "$side" "$m" "$lo" "$hi" "$rounds" "${PAGES:-3}" "$ratio" "$w" "$floors" "${builds[$i]}"
done
