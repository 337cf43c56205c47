#!/bin/sh
# Which folder may include which: the engine nothing of its front ends, the
# MQTT front end nothing of the command line, the benchmarks nothing of
# either front end; and libmosquitto's header only in the MQTT front end.
# Tests are free to include what they test.
set -eu
cd "$1"
failed=0

# Lines of the C++ files under `folder` that include a path matching `pattern`.
includes() {
    grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($2)" "$1" --include='*.h' --include='*.cpp' || true
}

forbid() {
    found=$(includes "$1" "$2")
    if [ -n "$found" ]; then
        echo "$3:"
        echo "$found"
        failed=1
    fi
}

forbid host/engine 'host/(cli|mqtt)/' "host/engine/ includes a front end; the engine must not know them"
forbid host/mqtt 'host/cli/' "host/mqtt/ includes the command line; what both need belongs in host/engine/"
forbid bench 'host/(cli|mqtt)/' "bench/ includes a front end; benchmarks drive the engine"

for folder in driver config address fins serial gateway sim host bench; do
    found=$(includes "$folder" 'mosquitto' | grep -v '^host/mqtt/' || true)
    if [ -n "$found" ]; then
        echo "libmosquitto outside host/mqtt/, the one folder that talks to a broker:"
        echo "$found"
        failed=1
    fi
done

[ "$failed" -eq 0 ] && echo "every folder includes only what it may"
exit "$failed"
