#!/usr/bin/env bash
# Runs the benchmarks and prints the guest's figures beside the host's.
#   bench/run.sh [build folder]
set -eu
build=${1:-build}
cmake --build "$build" --target benchmarks >/dev/null
host="$build/spawnhost"

echo "== Served calls, nanoseconds per call (fork-exec-wait: microseconds), best of 5 rounds"
echo "   beside the same int 0x80 made natively to Linux by an i386 program"
calls=$(mktemp)
"$build/bench/native_calls" | sed 's/^/native /' >"$calls"
for trap in ptrace seccomp patch; do
    "$host" --trap=$trap /bin/calls_bench | sed "s/^/$trap /" >>"$calls"
    "$host" --trap=$trap --no-pin /bin/calls_bench | sed "s/^/$trap-no-pin /" >>"$calls"
done
figure() { awk -v way="$1" -v name="$2" '$1 == way && $2 == name {print $3}' "$calls"; }
# Below 0.1 (calls answered in the guest) with three decimals.
ratio() { echo "$1 $2" | awk '{ if ($2 <= 0) print "-"; else if ($1/$2 < 0.1) printf "%.3f", $1/$2; else printf "%.1f", $1/$2 }'; }
echo "   (name@trap: from a site the host cannot rewrite, which always traps; close-bad: a close"
echo "   of no descriptor, which the host answers without a Linux call of its own)"
printf '  %-18s %9s %18s %18s %18s %18s %18s %18s\n' "call" "native" "ptrace" "seccomp" "patch" "ptrace --no-pin" "seccomp --no-pin" "patch --no-pin"
for name in getpid gettimeofday read-4k select-0 close-bad \
    getpid@trap gettimeofday@trap read-4k@trap select-0@trap close-bad@trap fork-exec-wait; do
    native=$(figure native "${name%@trap}")
    line=$(printf '  %-18s %9s' "$name" "$native")
    for way in ptrace seccomp patch ptrace-no-pin seccomp-no-pin patch-no-pin; do
        value=$(figure $way $name)
        line="$line$(printf ' %9s (%5sx)' "$value" "$(ratio "$value" "$native")")"
    done
    echo "$line"
done
rm -f "$calls"

echo
echo "== Guests making calls at once: calls per second of all N together, best of 3 rounds"
echo "   beside N native i386 processes making the same int 0x80 (a close of no descriptor)"
scale=$(mktemp)
"$build/bench/native_scale" | sed 's/^/native /' >"$scale"
for trap in ptrace seccomp patch; do
    "$host" --trap=$trap /bin/scale_bench | sed "s/^/$trap /" >>"$scale"
done
rate() { awk -v way="$1" -v name="$2" -v n="$3" '$1 == way && $2 == name && $3 == n {print $4}' "$scale"; }
printf '  %-16s %3s %10s %22s %22s %22s\n' "call" "N" "native" "ptrace" "seccomp" "patch"
for name in close-bad close-bad@trap; do
    for n in 1 2 4 8 16; do
        native=$(rate native close-bad "$n")
        line=$(printf '  %-16s %3s %10s' "$name" "$n" "$native")
        for way in ptrace seccomp patch; do
            value=$(rate $way $name "$n")
            line="$line$(printf ' %12s (%6sx)' "$value" "$(ratio "$value" "$native")")"
        done
        echo "$line"
    done
done
rm -f "$scale"

echo
echo "== memcpy / memset throughput, MB/s (guest: the system's C library; host: the host's)"
guest=$(mktemp)
hostlib=$(mktemp)
"$host" /bin/memcpy_bench >"$guest"
"$build/bench/host_memory_bench" >"$hostlib"
printf '  %-8s %10s %12s %12s %14s\n' "op" "bytes" "guest" "host" "guest / host"
join -j 1 <(awk '{print $1"_"$2, $3}' "$guest" | sort) <(awk '{print $1"_"$2, $3}' "$hostlib" | sort) 2>/dev/null |
    tr '_' ' ' | sort -k1,1 -k2,2n | while read -r op bytes g h; do
        printf '  %-8s %10s %12s %12s %13sx\n' "$op" "$bytes" "$g" "$h" "$(ratio "$g" "$h")"
    done
rm -f "$guest" "$hostlib"

echo
echo "== Window server round trips seen by a guest (300 x 60 window, headless), nanoseconds"
for trap in ptrace seccomp patch; do
    "$host" --trap=$trap --display=headless /bin/paint_round_trip | while read -r name value; do
        case $name in
        invalidate) printf '  %-48s %8s\n' "invalidate -> Paint record read ($trap)" "$value" ;;
        paint-done) printf '  %-48s %8s\n' "paint finished -> pixels on the screen ($trap)" "$value" ;;
        esac
    done
done

echo
echo "== The painter on a backing store, against plain memory operations (headless)"
"$host" --display=headless /bin/painter_bench | while read -r name a b c; do
    case $name in
    fill) printf '  %-40s %8s ns  (memset %s ns: %s%% of memset speed)\n' "fill_rect 1024 x 768" "$a" "$b" "$c" ;;
    blit) printf '  %-40s %8s ps/pixel  (plain copy %s: %s x the copy)\n' "blit_with_alpha 32 x 32" "$a" "$b" "$(echo "$a $b" | awk '{ printf "%.1f", $1 / ($2 > 0 ? $2 : 1) }')" ;;
    text) printf '  %-40s %8s ps/pixel  (plain copy %s)\n' "draw_text 80 characters" "$a" "$b" ;;
    repaint) printf '  %-40s %8s us\n' "update() -> 300 x 60, three buttons on screen" "$a" ;;
    esac
done

echo
echo "== Spawnbar's launches seen from outside (headless), microseconds, median"
tmp=$(mktemp)
"$build/bench/launch_bench" "$host" "$build/bench/native_first_instruction" >"$tmp"
value() { awk -v name="$1" '$1 == name {print $2}' "$tmp"; }
native=$(value native)
printf '  %-52s %8s\n' "host started -> Spawnbar's first frame" "$(value startup)"
printf '  %-52s %8s  (%s x native)\n' "click released -> the child's first console line" "$(value first-output)" "$(ratio "$(value first-output)" "$native")"
printf '  %-52s %8s  (%s x native)\n' "click released -> the child's window painted" "$(value first-frame)" "$(ratio "$(value first-frame)" "$native")"
printf '  %-52s %8s\n' "native fork + exec of a static program -> first write" "$native"
rm -f "$tmp"

echo
echo "== Start-up, median of 41 runs (headless)"
"$build/bench/start_bench" "$build"

echo
echo "== Composing the 1024 x 768 screen with many windows (seeded layout), against a memcpy of it"
if [ -x "$build/bench/host/compositor_bench" ]; then
    "$build/bench/host/compositor_bench" --benchmark_filter='ComposeWindows' 2>/dev/null |
        awk '/^BM_ComposeWindows\// {
            split($1, name, "/"); x = screens = pieces = refused = "-"
            for (i = 2; i <= NF; ++i) {
                split($i, kv, "=")
                if (kv[1] == "x_memcpy") x = kv[2]; else if (kv[1] == "screens") screens = kv[2]
                else if (kv[1] == "pieces") pieces = kv[2]; else if (kv[1] == "refused") refused = kv[2]
            }
            printf "  %2s windows: %5.2f x memcpy; %.2f screens of pixels in %s pieces; %s of %s cut-outs refused\n",
                name[2], x, screens, pieces, refused, name[2]
        }'
fi

# Debian's Google Benchmark warns that it was "built as DEBUG"; the note
# that replaces the warning says why the figures stand all the same.
for extra in "$build"/bench/host/*_bench; do
    [ -x "$extra" ] || continue
    echo
    echo "== $(basename "$extra")"
    "$extra" 2>&1 | "$(dirname "$0")/explain_library_warning.sh"
done
