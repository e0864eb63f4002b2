#!/bin/sh
# The check `make run` and `make test` run before they configure: what it
# says, what it installs and its status. Every command it runs is a stub on a
# PATH of stubs alone, so nothing is installed or asked about for real.
#   install_deps_test.sh SCRIPT
# The stubs' text is single-quoted to expand when they run; the table's
# expected texts name the pieces below through eval.
# shellcheck disable=SC2016,SC2034
set -eu
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
real_env=$(command -v env)

stub() {
    printf '#!/bin/sh\n%s\n' "$2" >"$bin/$1"
    chmod +x "$bin/$1"
}

# The package query answers for every package it is asked about: installed,
# unknown (STUB_MISSING) or removed with its configuration left (STUB_REMOVED).
dpkg_query='shift 2
status=0
for p in "$@"; do
    case " $STUB_MISSING " in *" $p "*) echo "dpkg-query: no packages found matching $p" >&2; status=1; continue ;; esac
    case " $STUB_REMOVED " in *" $p "*) echo "$p deinstall ok config-files"; continue ;; esac
    echo "$p install ok installed"
done
exit $status'
apt_get='echo "${SUDO_USER:+sudo }apt-get $* (DEBIAN_FRONTEND=$DEBIAN_FRONTEND)" >>"$STUB_LOG"
exit $STUB_APT_STATUS'
sudo_without_password='[ "$1" = -n ] && shift
SUDO_USER=stub exec "$@"'
sudo_with_password='[ "$1" = -n ] && { echo "sudo: a password is required" >&2; exit 1; }
exit 1'
# Elsewhere: commands, pkg-config modules and clang runtimes are there unless
# named in STUB_MISSING.
pkg_config='shift
for m in "$@"; do case " $STUB_MISSING " in *" $m "*) exit 1 ;; esac; done'
clang='name=${1#-print-file-name=}
case " $STUB_MISSING " in *" $name "*) echo "$name" ;; *) : >"$STUB_DIR/$name"; echo "$STUB_DIR/$name" ;; esac'

make_stubs() { # system sudo missing
    stub id 'echo "$STUB_UID"'
    stub true 'exit 0'
    ln -s "$real_env" "$bin/env"
    case $1 in
    debian)
        stub dpkg-query "$dpkg_query"
        stub apt-get "$apt_get"
        ;;
    other)
        for c in clang ld.lld cmake ninja make pkg-config Xvfb xauth gdb; do
            case " $3 " in *" $c "*) ;; *) stub "$c" 'exit 0' ;; esac
        done
        case " $3 " in *" pkg-config "*) ;; *) stub pkg-config "$pkg_config" ;; esac
        case " $3 " in *" clang "*) ;; *) stub clang "$clang" ;; esac
        ;;
    esac
    case $2 in
    nopasswd) stub sudo "$sudo_without_password" ;;
    password) stub sudo "$sudo_with_password" ;;
    esac
}

lacks='tools/install-deps: this machine lacks'
elsewhere='; install them with its package manager, then run again (README.md says what each is for)'
needs=', which building and testing Spawnbar needs;'
why=': building and testing Spawnbar needs them (README.md says what each is for)'
update='apt-get update -q (DEBIAN_FRONTEND=noninteractive)'
install='apt-get install -y -q --no-install-recommends'

# name | system | arguments | uid | sudo | missing | removed | apt-get's status |
# status | what it said (lines joined by " // ", a pattern) | what apt-get was asked
failures=0
cases=0
while IFS='|' read -r name system args uid sudo missing removed apt_status want_status want_said want_asked; do
    [ -n "$name" ] || continue
    cases=$((cases + 1))
    dir=$work/$cases
    bin=$dir/bin
    mkdir -p "$bin"
    make_stubs "$system" "$sudo" "$missing"
    : >"$dir/asked"
    eval "set -- $args"
    status=0
    PATH=$bin STUB_UID=$uid STUB_MISSING=$missing STUB_REMOVED=$removed STUB_APT_STATUS=$apt_status \
        STUB_LOG=$dir/asked STUB_DIR=$dir /bin/sh "$script" "$@" >"$dir/out" 2>"$dir/err" || status=$?
    said=
    while IFS= read -r line; do said="$said${said:+ // }$line"; done <"$dir/err"
    while IFS= read -r line; do said="$said${said:+ // }stdout: $line"; done <"$dir/out"
    asked=
    while IFS= read -r line; do asked="$asked${asked:+ // }$line"; done <"$dir/asked"
    eval "want_said=\"$want_said\" want_asked=\"$want_asked\""
    ok=yes
    [ "$status" = "$want_status" ] || ok=no
    # shellcheck disable=SC2254
    case $said in $want_said) ;; *) ok=no ;; esac
    # shellcheck disable=SC2254
    case $asked in $want_asked) ;; *) ok=no ;; esac
    if [ $ok = no ]; then
        failures=$((failures + 1))
        printf 'FAIL %s\n  status %s, wanted %s\n  said:  %s\n  wanted: %s\n  asked apt-get:  %s\n  wanted: %s\n' \
            "$name" "$status" "$want_status" "$said" "$want_said" "$asked" "$want_asked"
    fi
done <<'EOF'
a missing package, no root, no sudo: the command to run as root|debian|--check|1000|none|libsdl2-dev|||2|tools/install-deps: missing libsdl2-dev$needs as root, run: apt-get install libsdl2-dev|
sudo wanting a password is not used: the sudo command to run|debian|--check|1000|password|libsdl2-dev libpng-dev|||2|tools/install-deps: missing libsdl2-dev libpng-dev$needs run: sudo apt-get install libsdl2-dev libpng-dev|
sudo without a password installs what is missing|debian|--check|1000|nopasswd|libsdl2-dev||0|0|tools/install-deps: installing libsdl2-dev with sudo$why|sudo $update // sudo $install libsdl2-dev (DEBIAN_FRONTEND=noninteractive)
root installs what is missing, a removed package too|debian|--check|0|none|gdb xauth|libpng-dev|0|0|tools/install-deps: installing libpng-dev xauth gdb as root$why|$update // $install libpng-dev xauth gdb (DEBIAN_FRONTEND=noninteractive)
all there: nothing said, nothing asked|debian|--check|0|nopasswd||||0||
a failed install stops with status 2|debian|--check|0|none|libsdl2-dev||100|2|tools/install-deps: installing libsdl2-dev as root$why // tools/install-deps: apt-get could not install libsdl2-dev; see its messages above|$update
without --check every package is installed|debian||0|none|||0|0|tools/install-deps: installing clang lld * gdb as root$why|$update // $install clang lld * gdb (DEBIAN_FRONTEND=noninteractive)
without --check and without root: the whole command|debian||1000|none||||2|tools/install-deps: missing clang lld * gdb$needs as root, run: apt-get install clang lld * gdb|
an unknown argument|debian|--chekc|0|none||||2|tools/install-deps: unknown argument --chekc: give none to install every package, or --check|
elsewhere: a command and a library, in words|other|--check|1000|none|ld.lld sdl2|||2|$lacks ld.lld (the LLVM linker), the SDL2 development files (pkg-config sdl2)$elsewhere|
elsewhere: each library of a package is asked for|other|--check|1000|none|libvncclient|||2|$lacks the LibVNCServer and LibVNCClient development files (pkg-config libvncserver libvncclient)$elsewhere|
elsewhere: clang's runtimes|other|--check|1000|none|libclang_rt.fuzzer-x86_64.a|||2|$lacks the sanitizer and fuzzer runtimes of clang (compiler-rt)$elsewhere|
elsewhere without pkg-config: no library can be found|other|--check|0|nopasswd|pkg-config|||2|$lacks pkg-config, the GoogleTest * (pkg-config sdl2), * (pkg-config libvncserver libvncclient)$elsewhere|
elsewhere, all there|other|--check|1000|none||||0||
EOF
[ "$cases" -gt 0 ] || { echo "no cases ran"; exit 1; }
echo "$((cases - failures)) passed, $failures failed"
[ "$failures" = 0 ]
