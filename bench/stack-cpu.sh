#!/usr/bin/env bash
# The application's own cost under the demo's load: the application headless against lmu-sim
# and league-sim, WebSocket pages connected, for a minute. Prints the application's CPU share of
# one core over that minute beside its target, and its peak resident memory. Beside it, over
# the same seconds, the floor: page_floor serving the same number of pages the messages the
# application sent, on the same period, with no game read and nothing built; the application's
# share above that floor is its own work.
#   bench/stack-cpu.sh [BUILD_DIR]      default build/release (or $KOV_BUILD_DIR)
#   DURATION=60                         seconds measured, after a short warm-up
#   PAGES=3                             WebSocket pages connected
#   CONTROL_PAGES=1                     how many of them connect as the control page does
#                                       (`/ws?skip=hud_telemetry`); the others take everything
#   FLOOR=1                             0 leaves out the floor
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-${KOV_BUILD_DIR:-build/release}}
duration=${DURATION:-60}
pages=${PAGES:-3}
control_pages=${CONTROL_PAGES:-1}
[ "$control_pages" -le "$pages" ] || control_pages=$pages
[ -d "$build" ] || { echo "stack-cpu: no build folder $build" >&2; exit 1; }
build=$(cd "$build" && pwd)
app=$build/src/kov_driver_control
sim=$build/tools/lmu-sim/lmu-sim
league=$build/tools/league-sim/league-sim
floor=$build/bench/page_floor
[ "${FLOOR:-1}" != 0 ] && [ -x "$floor" ] || floor=
for bin in "$app" "$sim"; do
  [ -x "$bin" ] || { echo "stack-cpu: $bin is not built" >&2; exit 1; }
done

work=$(mktemp -d /tmp/kov-stack-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# wait_port PORT LOG: up to 60 s for PORT to accept while the last program started still runs;
# on failure that program's output is shown.
wait_port() {
  local pid=${pids[-1]}
  for _ in $(seq 1 600); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "stack-cpu: nothing listens on port $1; $2 says:" >&2
  cat "$2" >&2
  return 1
}

shm=kov_stack_$$
rest_port=$(free_port)
league_port=$(free_port)
app_port=$(free_port)

"$sim" --shm-name "$shm" --rest-port "$rest_port" >"$work/lmu-sim.out" 2>&1 &
pids+=($!)
wait_port "$rest_port" "$work/lmu-sim.out"
"$league" --port "$league_port" --demo >"$work/league-sim.out" 2>&1 &
pids+=($!)
wait_port "$league_port" "$work/league-sim.out"

(cd "$work" && exec "$app" --headless --port "$app_port" --shm-name "$shm" \
  --game-rest "http://localhost:$rest_port" --league-server "http://localhost:$league_port" \
  --data-dir "$work/data" >"$work/app.out" 2>&1) &
app_pid=$!
pids+=($app_pid)
wait_port "$app_port" "$work/app.out"

# The pages: WebSocket clients that read and count every message, as a page's socket does; the
# first CONTROL_PAGES connect with the control page's address.
cat >"$work/pages.mjs" <<'JS'
import http from 'node:http';
import fs from 'node:fs';
const [port, seconds, pages, controlPages] = process.argv.slice(2, 6).map(Number);
const samples = process.argv[6];  // a folder: the last hud_telemetry and state received go there
const last = {};
const counts = new Array(pages).fill(0);
for (let i = 0; i < pages; i++) {
  const path = i < controlPages ? '/ws?skip=hud_telemetry' : '/ws';
  const req = http.request({ host: '127.0.0.1', port, path, headers: {
    Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
    'Sec-WebSocket-Key': Buffer.from(`kov-stack-page-${i}`).toString('base64') } });
  req.on('upgrade', (res, socket, head) => {
    let buf = head;
    socket.on('data', (chunk) => {
      buf = Buffer.concat([buf, chunk]);
      for (;;) {  // server frames are unmasked
        if (buf.length < 2) break;
        let len = buf[1] & 0x7f, at = 2;
        if (len === 126) { if (buf.length < 4) break; len = buf.readUInt16BE(2); at = 4; }
        else if (len === 127) { if (buf.length < 10) break; len = Number(buf.readBigUInt64BE(2)); at = 10; }
        if (buf.length < at + len) break;
        if ((buf[0] & 0x0f) === 1) {
          counts[i]++;
          if (samples) {
            const text = buf.subarray(at, at + len).toString();
            for (const type of ['hud_telemetry', 'state'])
              if (text.endsWith(`"type":"${type}"}`) && (type === 'state' || i >= controlPages)) last[type] = text;
          }
        }
        buf = buf.subarray(at + len);
      }
    });
  });
  req.on('error', (e) => { console.error(`page ${i}: ${e.message}`); process.exit(1); });
  req.end();
}
setTimeout(() => {
  if (samples) for (const type of ['hud_telemetry', 'state']) fs.writeFileSync(`${samples}/${type}`, last[type] ?? '');
  console.log(counts.join(' '));
  process.exit(0);
}, seconds * 1000);
JS
warmup=3
# start_pages PORT SECONDS [SAMPLES]: the page clients on PORT, in the background; their counts
# go to $work/pages-PORT.out.
start_pages() { node "$work/pages.mjs" "$1" "$2" "$pages" "$control_pages" ${3:-} >"$work/pages-$1.out" & pids+=($!); }
# CPU time in nanoseconds as the scheduler counts it, and the times a thread was put on a CPU
# (the process's wake-ups), summed over PID's threads. The clock-tick figures of /proc/PID/stat
# are samples, too coarse for a fraction of a percent. Neither program starts a thread while it
# is measured, so the live threads hold all of it.
schedstat() { cat "/proc/$1/task/"*/schedstat | awk '{ns += $1; n += $3} END {printf "%d %d\n", ns, n}'; }
share() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN {printf "%.3f", (b - a) / 1e9 / t * 100}'; }
rate() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN {printf "%.1f", (b - a) / t}'; }

# The floor runs beside the application, measured over the same seconds, so that whatever else
# the machine does falls on both; the simulators run for both. Its messages are the ones the
# application sent in a first short run of the pages.
if [ -n "$floor" ]; then
  start_pages "$app_port" "$warmup" "$work"
  wait "${pids[-1]}" || true
  floor_port=$(free_port)
  "$floor" "$floor_port" "$work/hud_telemetry" "$work/state" >"$work/floor.out" 2>&1 &
  floor_pid=$!
  pids+=($floor_pid)
  wait_port "$floor_port" "$work/floor.out"
  start_pages "$floor_port" $((duration + warmup + 1))
  floor_pages=${pids[-1]}
fi
start_pages "$app_port" $((duration + warmup + 1))
app_pages=${pids[-1]}
sleep "$warmup"

t0=$(date +%s.%N)
read -r c0 r0 < <(schedstat "$app_pid")
[ -z "$floor" ] || read -r f0 q0 < <(schedstat "$floor_pid")
sleep "$duration"
read -r c1 r1 < <(schedstat "$app_pid")
[ -z "$floor" ] || read -r f1 q1 < <(schedstat "$floor_pid")
t1=$(date +%s.%N)
elapsed=$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')
hwm_kb=$(awk '/^VmHWM:/ {print $2}' "/proc/$app_pid/status")
rss_kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$app_pid/status")
wait "$app_pages" || true
app_cpu=$(share "$c0" "$c1" "$elapsed")

awk -v cpu="$app_cpu" -v wakeups="$(rate "$r0" "$r1" "$elapsed")" -v seconds="$elapsed" \
    -v hwm="$hwm_kb" -v rss="$rss_kb" -v msgs="$(cat "$work/pages-$app_port.out")" -v build="$build" \
    -v pages="$pages" -v control="$control_pages" 'BEGIN {
  target = pages == 0 ? 0.15 : 0.5
  printf "stack-cpu: %s, with league-sim, %d pages, %d of them as the control page (messages received: %s)\n", build, pages, control, msgs
  printf "stack-cpu: application CPU %.3f %% of one core over %.0f s (target at most %.2f %%: %s)\n", cpu, seconds, target, cpu <= target ? "met" : "missed"
  printf "stack-cpu: application wake-ups %.1f a second (one tick every 33 ms is 30.3)\n", wakeups
  printf "stack-cpu: application peak RSS %.1f MiB (now %.1f MiB; target under 20 MB)\n", hwm / 1024, rss / 1024
}'
[ -n "$floor" ] || exit 0
wait "$floor_pages" || true
awk -v app="$app_cpu" -v cpu="$(share "$f0" "$f1" "$elapsed")" \
    -v wakeups="$(rate "$q0" "$q1" "$elapsed")" -v msgs="$(cat "$work/pages-$floor_port.out")" \
    -v hud="$(wc -c <"$work/hud_telemetry")" -v state="$(wc -c <"$work/state")" 'BEGIN {
  printf "stack-cpu: floor (page_floor beside it: the same pages, %d-byte hud_telemetry and %d-byte state, nothing built) CPU %.3f %% of one core, %.1f wake-ups a second (messages received: %s)\n", hud, state, cpu, wakeups, msgs
  printf "stack-cpu: application above the floor %.3f %% of one core (%.2f times the floor)\n", app - cpu, (cpu > 0 ? app / cpu : 0)
}'
