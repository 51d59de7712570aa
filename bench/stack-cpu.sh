#!/usr/bin/env bash
# The application's own cost under the demo's load: the application headless against lmu-sim
# and league-sim, WebSocket pages connected, for a minute. Prints the application's CPU share of
# one core over that minute beside its target, and its peak resident memory. Then, beside it,
# the floor: page_floor serving the same pages the messages the application sent them, on the
# same period, with no game read and nothing built; the application's share above that floor is
# its own work.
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
# measure PID PORT SAMPLES: the pages on PORT for the warm-up and DURATION; sets cpu (percent of
# one core), wakeups (a second), messages (received per page), hwm_kb and rss_kb for PID.
# CPU time in nanoseconds as the scheduler counts it, summed over the program's threads (the
# clock-tick figures of /proc/PID/stat are samples, too coarse for a fraction of a percent).
# Neither program starts a thread while it is measured, so the live threads hold all of it.
# The third figure counts the times a thread was put on a CPU: the process's wake-ups.
measure() {
  local pid=$1 port=$2 samples=$3
  node "$work/pages.mjs" "$port" $((duration + warmup + 1)) "$pages" "$control_pages" $samples >"$work/pages.out" &
  local pages_pid=$!
  pids+=($pages_pid)
  sleep "$warmup"
  local t0 t1 c0 c1 r0 r1
  t0=$(date +%s.%N)
  read -r c0 r0 < <(cat "/proc/$pid/task/"*/schedstat | awk '{ns += $1; n += $3} END {printf "%d %d\n", ns, n}')
  sleep "$duration"
  read -r c1 r1 < <(cat "/proc/$pid/task/"*/schedstat | awk '{ns += $1; n += $3} END {printf "%d %d\n", ns, n}')
  t1=$(date +%s.%N)
  hwm_kb=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
  rss_kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  wait "$pages_pid" || true
  messages=$(cat "$work/pages.out")
  read -r cpu wakeups seconds < <(awk -v c0="$c0" -v c1="$c1" -v r0="$r0" -v r1="$r1" -v t0="$t0" -v t1="$t1" \
    'BEGIN {printf "%.3f %.1f %.0f\n", (c1 - c0) / 1e9 / (t1 - t0) * 100, (r1 - r0) / (t1 - t0), t1 - t0}')
}

measure "$app_pid" "$app_port" "$work"
awk -v cpu="$cpu" -v wakeups="$wakeups" -v seconds="$seconds" -v hwm="$hwm_kb" -v rss="$rss_kb" \
    -v msgs="$messages" -v build="$build" -v pages="$pages" -v control="$control_pages" 'BEGIN {
  target = pages == 0 ? 0.15 : 0.5
  printf "stack-cpu: %s, with league-sim, %d pages, %d of them as the control page (messages received: %s)\n", build, pages, control, msgs
  printf "stack-cpu: application CPU %.3f %% of one core over %d s (target at most %.2f %%: %s)\n", cpu, seconds, target, cpu <= target ? "met" : "missed"
  printf "stack-cpu: application wake-ups %.1f a second (one tick every 33 ms is 30.3)\n", wakeups
  printf "stack-cpu: application peak RSS %.1f MiB (now %.1f MiB; target under 20 MB)\n", hwm / 1024, rss / 1024
}'
[ -n "$floor" ] || exit 0

# The floor, with the simulators still running so that the machine carries the same load.
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_cpu=$cpu
floor_port=$(free_port)
"$floor" "$floor_port" "$work/hud_telemetry" "$work/state" >"$work/floor.out" 2>&1 &
floor_pid=$!
pids+=($floor_pid)
wait_port "$floor_port" "$work/floor.out"
measure "$floor_pid" "$floor_port" ""
awk -v app="$app_cpu" -v cpu="$cpu" -v wakeups="$wakeups" -v msgs="$messages" \
    -v hud="$(wc -c <"$work/hud_telemetry")" -v state="$(wc -c <"$work/state")" 'BEGIN {
  printf "stack-cpu: floor (page_floor: the same pages, %d-byte hud_telemetry and %d-byte state, nothing built) CPU %.3f %% of one core, %.1f wake-ups a second (messages received: %s)\n", hud, state, cpu, wakeups, msgs
  printf "stack-cpu: application above the floor %.3f %% of one core (%.2f times the floor)\n", app - cpu, (cpu > 0 ? app / cpu : 0)
}'
