#!/bin/sh
# The benchmark output's note in place of Debian's "built as DEBUG" warning;
# every other line passes unchanged.
#   explain_library_warning_test.sh SCRIPT
set -eu
out=$(printf '%s\n' 'Run on (2 X 3000 MHz CPU s)' \
    '***WARNING*** Library was built as DEBUG. Timings may be affected.' \
    'BM_Compose/1024  12 ns' | "$1")
case $out in *'Library was built as DEBUG'*) echo "the warning was left: $out"; exit 1 ;; esac
case $out in *'own assertions on'*'figures below stand'*) ;; *) echo "no note: $out"; exit 1 ;; esac
first=$(printf '%s\n' "$out" | head -n 1)
last=$(printf '%s\n' "$out" | tail -n 1)
[ "$first" = 'Run on (2 X 3000 MHz CPU s)' ] || { echo "first line changed: $first"; exit 1; }
[ "$last" = 'BM_Compose/1024  12 ns' ] || { echo "last line changed: $last"; exit 1; }
