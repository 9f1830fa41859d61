#!/usr/bin/env bash
# Runs The Souk on the demo building in this terminal.
#
#   demo/run-demo.sh [BUILD-DIR]            a local caller on node 1
#   demo/run-demo.sh [BUILD-DIR] --remote   node 2, the caller on a pty
#   demo/run-demo.sh --call                 be that caller (another terminal)
#
# Every door run starts from a fresh copy of demo/shop in demo-run/shop
# (git-ignored); the orders of the last run stay there until the next one.
set -euo pipefail

usage() {
    echo "Usage: $0 [BUILD-DIR] [--remote]" >&2
    echo "       $0 --call" >&2
    echo "  BUILD-DIR  the CMake build directory (default: build)" >&2
    echo "  --remote   start the door on node 2 with its caller on a pty" >&2
    echo "  --call     call a door started with --remote from this terminal" >&2
    exit 2
}

build=""
mode=local
for arg in "$@"; do
    case "$arg" in
        --remote) mode=remote ;;
        --call) mode=call ;;
        -h|--help) usage ;;
        -*) echo "$0: unknown option $arg" >&2; usage ;;
        *) [[ -z "$build" ]] || usage; build="$arg" ;;
    esac
done

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
run="$repo/demo-run"
shop="$run/shop"
caller_tty="$run/caller-tty"
door_tty="$run/door-tty"

if [[ ! -t 0 || ! -t 1 ]]; then
    echo "run-demo: this needs a terminal (standard input and output)." >&2
    exit 1
fi

# The caller's terminal: the door's output is code page 437, shown here as
# UTF-8; Ctrl-] hangs up.
if [[ "$mode" = call ]]; then
    if [[ ! -e "$caller_tty" ]]; then
        echo "run-demo: no door is waiting for a caller ($caller_tty is missing)." >&2
        echo "Start one first in another terminal: make demo-remote" >&2
        exit 1
    fi
    command -v python3 >/dev/null 2>&1 || { echo "run-demo: --call needs python3." >&2; exit 1; }
    echo "Calling $caller_tty (Ctrl-] hangs up)..."
    read -r -d '' caller <<'PY' || true
import codecs, os, select, sys, termios, tty

line = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
tty.setraw(line)
saved = termios.tcgetattr(0)
tty.setraw(0)
decode = codecs.getincrementaldecoder("cp437")().decode
try:
    while True:
        ready, _, _ = select.select([0, line], [], [])
        if line in ready:
            try:
                data = os.read(line, 4096)
            except OSError:
                data = b""
            if not data:
                break
            os.write(1, decode(data).encode("utf-8"))
        if 0 in ready:
            keys = os.read(0, 1024)
            if b"\x1d" in keys:
                break
            os.write(line, keys)
finally:
    termios.tcsetattr(0, termios.TCSADRAIN, saved)
    os.write(1, b"\r\n\x1b[0mHung up.\r\n")
PY
    exec python3 -c "$caller" "$caller_tty"
fi

build="${build:-build}"
[[ "$build" = /* ]] || build="$PWD/$build"
souk="$build/bin/souk"
mkdrop="$build/bin/kestrel-mkdrop"
for program in "$souk" "$mkdrop"; do
    if [[ ! -x "$program" ]]; then
        echo "run-demo: $program is not built." >&2
        echo "Build first (make build), or run make demo, which builds and then runs this." >&2
        exit 1
    fi
done
if [[ ! -d "$repo/demo/shop" ]]; then
    echo "run-demo: $repo/demo/shop is missing." >&2
    exit 1
fi

if [[ "$mode" = remote ]]; then
    node=2
    caller_name="JANE CALLER"
    if ! command -v socat >/dev/null 2>&1; then
        echo "run-demo: --remote needs socat to make the caller's pty pair." >&2
        echo "Install it as root with: apt-get install socat" >&2
        exit 1
    fi
    # A link left by a killed run points nowhere.
    [[ ! -L "$caller_tty" || -e "$caller_tty" ]] || rm -f "$caller_tty" "$door_tty"
    if [[ -e "$caller_tty" ]]; then
        echo "run-demo: $caller_tty exists: is another remote demo running?" >&2
        echo "If not, remove it and try again." >&2
        exit 1
    fi
else
    node=1
    caller_name="SAM SYSOP"
fi

rm -rf "$shop"
mkdir -p "$run"
cp -R "$repo/demo/shop" "$shop"
echo "Shop copied to $shop"

mkdrop_args=(--dir "$shop" --name "$caller_name" --node "$node" --minutes 60 --graphics Y)
if [[ "$mode" = remote ]]; then
    mkdrop_args+=(--speed 38400 --com 1)
else
    mkdrop_args+=(--local --com 0)
fi
"$mkdrop" "${mkdrop_args[@]}" >/dev/null

# Lines 1-4 for the toolkit, 5-8 for the door.
printf '%s\r\n' "$shop/PCBOARD.SYS" "The Kestrel's Nest BBS" "SAM" "SYSOP" \
    "3" "Kestrel Bay" "114 Harbour Road" "Kestrel Bay, ME 04011" >"$shop/THE-SOUK.CFG"

socat_pid=""
cleanup() {
    if [[ -n "$socat_pid" ]] && kill -0 "$socat_pid" 2>/dev/null; then
        kill "$socat_pid" 2>/dev/null || true
        wait "$socat_pid" 2>/dev/null || true
    fi
    if [[ -n "$socat_pid" ]]; then
        rm -f "$caller_tty" "$door_tty"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

export KESTREL=PCBOARD

if [[ "$mode" = remote ]]; then
    rm -f "$door_tty" "$run/socat.log"
    # The door's end first; the caller's end waits until a terminal opens it.
    socat -d -d "pty,raw,echo=0,link=$door_tty" "pty,raw,echo=0,wait-slave,link=$caller_tty" \
        2>"$run/socat.log" &
    socat_pid=$!
    for _ in $(seq 50); do
        [[ -e "$caller_tty" ]] && break
        kill -0 "$socat_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [[ ! -e "$caller_tty" ]]; then
        echo "run-demo: socat did not make the pty pair:" >&2
        cat "$run/socat.log" >&2
        exit 1
    fi
    script="$repo/demo/run-demo.sh"
    [[ "$script" != "$PWD/"* ]] || script="demo/run-demo.sh"
    cat <<EOF

The door waits for its caller on $caller_tty
In another terminal, call it with:

    $script --call

which shows the code page 437 screens on a UTF-8 terminal (Ctrl-] hangs
up), or with any terminal program on that pty, for example

    socat -,raw,echo=0,escape=0x1d $caller_tty,raw,echo=0
    picocom -b 38400 $caller_tty

This terminal then shows the sysop's console. Waiting (Ctrl-C gives up)...
EOF
    until grep -q "starting data transfer loop" "$run/socat.log" 2>/dev/null; do
        if ! kill -0 "$socat_pid" 2>/dev/null; then
            echo "run-demo: socat ended before a caller came:" >&2
            cat "$run/socat.log" >&2
            exit 1
        fi
        sleep 0.2
    done
    export KESTREL_COM1="$door_tty"
fi

# The console is 80 x 25; a smaller terminal shows only part of it.
read -r rows columns < <(stty size 2>/dev/null || echo "25 80")
if (( rows < 25 || columns < 80 )); then
    echo "run-demo: this terminal is ${columns}x${rows}, smaller than the console's 80x25, so part of it is not" \
         "shown (with fewer rows the top ones scroll off and the status lines stay)." >&2
    echo "Make the window at least 80x25 to see all of it." >&2
    sleep 2
fi

status=0
(cd "$shop" && "$souk" THE-SOUK.CFG) || status=$?

echo
case "$status" in
    0) echo "The Souk ended normally." ;;
    1) echo "The Souk logged a failure: see KESTREL.ERR below." ;;
    2) echo "The caller hung up." ;;
    3) echo "The Souk refused to start (the reason is above)." ;;
    *) echo "The Souk ended with status $status." ;;
esac
echo "Door directory: $shop"
found=0
for f in "ORDER$node.LOG" DAY.DAT MONTH.DAT YEAR.DAT KESTREL.ERR; do
    if [[ -e "$shop/$f" ]]; then
        echo "  $f"
        found=1
    fi
done
((found)) || echo "  no orders yet; the first makes ORDER$node.LOG, DAY.DAT, MONTH.DAT, YEAR.DAT."
# A hang-up is an ordinary end of a call.
[[ "$status" != 2 ]] || status=0
exit "$status"
