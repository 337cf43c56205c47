#!/usr/bin/env bash
# kelomr sparkplug through a broker outage: a counter that finsim counts up
# every 200 ms, polled every 50 ms so that every value is read, published as
# a Sparkplug B edge node to a mosquitto of its own; the broker is stopped
# for a while and started again on the same port. A subscriber reads every
# message with Eclipse Tahu's sparkplug-payload (tests/crosscheck's npm
# peers), and the script tells what arrived after the broker came back: the
# new births, the historical metrics (how many, in order or not, and the
# values of the outage that none of them holds) and the first live value.
# Usage: bench/sparkplug_outage.sh [BUILD_FOLDER] [OUTAGE_SECONDS]   (build/normal, 30)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/normal}
outage=${2:-30}
for program in "$build/bin/kelomr" "$build/bin/finsim"; do
    [ -x "$program" ] || { echo "sparkplug_outage: $program is not built"; exit 1; }
done
mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
[ -x "$mosquitto" ] || { echo "sparkplug_outage: mosquitto is not installed (scripts/setup-debian installs it)"; exit 1; }
modules=$PWD/tests/crosscheck/node_modules
[ -d "$modules/sparkplug-payload" ] || { echo "sparkplug_outage: run npm install in tests/crosscheck"; exit 1; }

folder=$(mktemp -d "${TMPDIR:-/tmp}/kelomr-sparkplug-bench.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$folder"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nuser root\n' "$port" > "$folder/mosquitto.conf"
start_broker() {
    "$mosquitto" -c "$folder/mosquitto.conf" >> "$folder/mosquitto.log" 2>&1 &
    broker=$!
    pids+=($broker)
    for _ in $(seq 100); do
        (echo > "/dev/tcp/127.0.0.1/$port") 2>/dev/null && return
        sleep 0.05
    done
}
start_broker
"$build/bin/finsim" --no-tcp --udp 0 --ready-file "$folder/ready" --animate DM:100 > "$folder/finsim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$folder/ready" ] && break
    sleep 0.05
done
udp=$(awk '$1 == "udp" { print $2 }' "$folder/ready")
printf '01=0.1.0\n01=CS1\n' > "$folder/kelOMR01.int"
printf 'local 0.250.0\nroute 0.1 udp 127.0.0.1:%s\n' "$udp" > "$folder/finsgw.conf"
printf 'name,address,type,device\ncounter,01DM00100,uint16,press\n' > "$folder/tags.csv"

# The subscriber reconnects by itself after the outage, long before kelomr's
# next try (its pauses double up to 30 s).
mosquitto_sub -p "$port" -t 'spBv1.0/#' -F '%t %x' > "$folder/messages" &
pids+=($!)
sleep 0.3
"$build/bin/kelomr" sparkplug --dir "$folder" --tags "$folder/tags.csv" --group Bench --node Outage \
    --broker "mqtt://127.0.0.1:$port" --interval 50 --timeout 10 -q > "$folder/kelomr.out" 2> "$folder/kelomr.err" &
kelomr=$!
pids+=($kelomr)
sleep 3
echo "broker stopped for $outage s while kelomr sparkplug polls a counter finsim counts up every 200 ms"
kill -TERM "$broker"
wait "$broker" 2>/dev/null || true
stopped=$(date +%s%3N)
sleep "$outage"
restarted=$(date +%s%3N)
start_broker
# kelomr's next try comes within 30 s of the last; then the history.
sleep 35
kill -TERM "$kelomr"
wait "$kelomr" || true
sleep 0.5

NODE_PATH=$modules node -e '
const sp = require("sparkplug-payload").get("spBv1.0");
const { Payload } = require("sparkplug-payload/lib/sparkplugPayloadProto").org.eclipse.tahu.protobuf;
require("readline").createInterface({ input: process.stdin }).on("line", (line) => {
    const [topic, hex] = line.split(" ");
    if (topic.includes("/STATE/")) { return; }
    const raw = Payload.toObject(Payload.decode(Buffer.from(hex, "hex")), { longs: String });
    console.log(JSON.stringify({ topic, raw }));
});' < "$folder/messages" > "$folder/decoded"

python3 - "$folder/decoded" "$stopped" "$restarted" <<'PYTHON'
import json, sys
path, stopped, restarted = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
messages = [json.loads(line) for line in open(path)]
kinds = [m["topic"].split("/")[2] for m in messages]
births = [i for i, k in enumerate(kinds) if k == "NBIRTH"]
if len(births) < 2:
    print(f"no NBIRTH after the outage ({len(births)} in all); see the kelomr log")
    sys.exit(1)
after = births[1]
bdseq = [int(m["raw"]["metrics"][0]["longValue"]) for m in (messages[births[0]], messages[after])]
def value(metric):
    return int(metric.get("intValue", metric.get("longValue", -1)))
history, live = [], None
for m in messages[after:]:
    if m["topic"].split("/")[2] != "DDATA":
        continue
    for metric in m["raw"]["metrics"]:
        if metric.get("isHistorical"):
            if live is not None:
                print("a historical metric after live data")
            history.append((int(metric["timestamp"]), value(metric)))
        elif live is None:
            live = (int(metric["timestamp"]), value(metric))
during = [h for h in history if stopped <= h[0] <= restarted]
times = [t for t, _ in history]
values = [v for _, v in history]
steps = [(b - a) % 65536 for a, b in zip(values, values[1:])]
print(f"births: NBIRTH bdSeq {bdseq[0]} before, {bdseq[1]} after the outage")
print(f"historical metrics: {len(history)}, {len(during)} of them read while the broker was stopped")
print(f"  in the order read: {times == sorted(times)}; values {values[0] if values else '-'} to {values[-1] if values else '-'}")
print(f"  values of the counter missing between them: {sum(s - 1 for s in steps if s > 1)}")
print(f"first live value after them: {live[1] if live else '-'}")
PYTHON
