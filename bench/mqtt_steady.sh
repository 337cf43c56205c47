#!/usr/bin/env bash
# kelomr mqtt in a steady state: 200 tags polled every 500 ms from finsim
# (four of them counted up by finsim, the rest still) and published to a
# mosquitto broker of its own on a free loopback port. It prints the resident
# memory of kelomr every 5 s, and the messages the broker passed on against
# the changes of value plus the republishes, each counted by a subscriber
# from the messages themselves.
# Usage: bench/mqtt_steady.sh [BUILD_FOLDER] [SECONDS]   (build/normal, 60)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/normal}
seconds=${2:-60}
republish=20
tags=200
for program in "$build/bin/kelomr" "$build/bin/finsim"; do
    [ -x "$program" ] || { echo "mqtt_steady: $program is not built"; exit 1; }
done
mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
[ -x "$mosquitto" ] || { echo "mqtt_steady: mosquitto is not installed (scripts/setup-debian installs it)"; exit 1; }

folder=$(mktemp -d "${TMPDIR:-/tmp}/kelomr-mqtt-bench.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$folder"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nuser root\n' "$port" > "$folder/mosquitto.conf"
"$mosquitto" -c "$folder/mosquitto.conf" > "$folder/mosquitto.log" 2>&1 &
pids+=($!)
"$build/bin/finsim" --no-tcp --udp 0 --ready-file "$folder/ready" \
    --animate DM:0 --animate DM:50 --animate DM:100 --animate DM:150 > "$folder/finsim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$folder/ready" ] && (echo > "/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.05
done
udp=$(awk '$1 == "udp" { print $2 }' "$folder/ready")
printf '01=0.1.0\n01=CS1\n' > "$folder/kelOMR01.int"
printf 'local 0.250.0\nroute 0.1 udp 127.0.0.1:%s\n' "$udp" > "$folder/finsgw.conf"
for i in $(seq 0 $((tags - 1))); do printf '01DM%05d\n' "$i"; done > "$folder/tags.txt"

mosquitto_sub -p "$port" -t 'bench/#' -v > "$folder/messages" &
pids+=($!)
sleep 0.3
"$build/bin/kelomr" mqtt --dir "$folder" --file "$folder/tags.txt" --broker "mqtt://127.0.0.1:$port" \
    --prefix bench --interval 500 --republish "$republish" -q > "$folder/kelomr.out" 2> "$folder/kelomr.err" &
kelomr=$!
pids+=($kelomr)

echo "kelomr mqtt: $tags tags every 500 ms, --republish $republish, for $seconds s"
echo "resident memory of kelomr (VmRSS), every 5 s:"
start=$(date +%s)
while [ $(( $(date +%s) - start )) -lt "$seconds" ]; do
    sleep 5
    printf '  %3d s  %s\n' $(( $(date +%s) - start )) "$(awk '/VmRSS/ { print $2, $3 }' "/proc/$kelomr/status")"
done
kill -TERM "$kelomr"
wait "$kelomr" || true
sleep 0.5

python3 - "$folder/messages" "$seconds" "$republish" "$tags" <<'PYTHON'
import json, math, sys
path, seconds, republish, tags = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
last, changes, repeats, values = {}, 0, 0, 0
for line in open(path, encoding="utf-8"):
    topic, _, payload = line.rstrip("\n").partition(" ")
    if "/station/" in topic or topic.endswith("/status"):
        continue
    values += 1
    message = json.loads(payload)
    said = (json.dumps(message.get("value")), message.get("result"), message.get("reason"))
    if topic in last and last[topic] == said:
        repeats += 1
    else:
        changes += 1
    last[topic] = said
allowed = tags * math.ceil(seconds / republish)
print(f"value messages the broker passed on: {values}")
print(f"  first messages and changes of value or result: {changes}")
print(f"  republished unchanged: {repeats} (at most {allowed}: {tags} tags every {republish} s)")
print("verdict: " + ("no more messages than changes plus republishes" if repeats <= allowed else "TOO MANY MESSAGES"))
PYTHON
