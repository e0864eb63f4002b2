#!/bin/sh
# Copies a Google Benchmark program's output, with Debian's "built as DEBUG"
# warning replaced by what it means here.
#   some_bench 2>&1 | bench/explain_library_warning.sh
warning='***WARNING*** Library was built as DEBUG. Timings may be affected.'
while IFS= read -r line; do
    if [ "$line" = "$warning" ]; then
        echo '  (Debian builds the benchmark library with its own assertions on, hence its'
        echo '   "built as DEBUG" warning; the timed loops are ours, compiled with -O2, so the'
        echo '   figures below stand.)'
    else
        printf '%s\n' "$line"
    fi
done
