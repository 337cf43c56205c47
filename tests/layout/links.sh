#!/bin/sh
# The programs named link no libmosquitto: the engine's tests, the tag and
# value grammar's, the command line's unit tests and the benchmarks have
# no business with a broker.
set -eu
failed=0
for program in "$@"; do
    if readelf -d "$program" | grep -q 'NEEDED.*libmosquitto'; then
        echo "$program links libmosquitto"
        failed=1
    fi
done
[ "$failed" -eq 0 ] && echo "none of $# programs links libmosquitto"
exit "$failed"
