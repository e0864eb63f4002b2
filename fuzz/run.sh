#!/bin/sh
# Runs every fuzz target for SECONDS, side by side: first over its seed corpus
# (fuzz/<name>/corpus, so an input that once crashed is always tried again),
# then on new inputs. What a run finds lands in BUILD/fuzz-corpus/<name>;
# a crashing input in BUILD/fuzz-crashes/. Exit status: 0 when all ran clean.
#   fuzz/run.sh BUILD SECONDS
set -u
build=${1:?usage: fuzz/run.sh BUILD SECONDS}
seconds=${2:?usage: fuzz/run.sh BUILD SECONDS}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/fuzz-crashes"

pids=""
for name in automation elf gdb winserver fontc recording; do
    mkdir -p "$build/fuzz-corpus/$name"
    dict=""
    [ -f "$here/$name/$name.dict" ] && dict="-dict=$here/$name/$name.dict"
    "$build/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
        -rss_limit_mb=4096 -artifact_prefix="$build/fuzz-crashes/$name-" $dict \
        "$build/fuzz-corpus/$name" "$here/$name/corpus" > "$build/fuzz-$name.log" 2>&1 &
    pids="$pids $!:$name"
done

status=0
for entry in $pids; do
    pid=${entry%%:*}
    name=${entry#*:}
    if wait "$pid"; then
        result=clean
    else
        result=FAILED
        status=1
    fi
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz-$name.log" | grep -o '[0-9]*$')
    rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$build/fuzz-$name.log" | grep -o '[0-9]*$')
    echo "fuzz $name: $result, ${runs:-?} runs, ${rate:-?}/s (log: $build/fuzz-$name.log)"
    [ "$result" = FAILED ] && tail -n 40 "$build/fuzz-$name.log"
done
exit $status
