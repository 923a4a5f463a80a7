#!/usr/bin/env bash
# The DOS build in DOSBox, against the native program:
# - the entry path up to the processor check is 8086 code (tests/dos_entry_8086.sh);
# - the layer's self-test passes every check (its children, the show and the recorder
#   stopped by Ctrl+C and Ctrl+Break, among them), in DOSBox and in DOSBox-X; with the
#   Sound Blaster on IRQ 7 it skips the IRQ check and says why; under EMM386 (DOSBox-X)
#   it stops at the virtual-8086 check with its message and errorlevel 1;
# - ECHOCUBE.EXE and ECHOREC.EXE ask DOS for at most 256 KB of conventional memory;
# - the start-up failures (no XMS driver, too little memory) print exactly what the
#   native program prints, with exit code 1; so does an 8086 and a 286, in DOSBox-X
#   (scripts/run-in-dosbox-x), against the native --cpu 8086 and --cpu 286;
# - ECHOREC.EXE's stream is the native `echocube record` stream byte for byte: the
#   whole show (over an existing file, which it replaces), Esc inside the logo wave
#   (into a subfolder, on a PC of 3 MB), Esc inside phase 8;
# - ECHOREC.EXE's own errors: usage (2: no OUT, M not after N, OUT a device), an
#   output it cannot create or write (3); a failed run (a start-up check, a full
#   disk) leaves an existing OUT as it was and no other file.
#
#   tests/dos_test.sh NATIVE_ECHOCUBE DOS_BUILD_DIR
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: tests/dos_test.sh NATIVE_ECHOCUBE DOS_BUILD_DIR" >&2; exit 2; }
native="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
dos="$(cd "$2" && pwd)"
here="$(cd "$(dirname "$0")/.." && pwd)"
run_in_dosbox="$here/scripts/run-in-dosbox"
run_in_dosbox_x="$here/scripts/run-in-dosbox-x"
work="$(mktemp -d)"
small=""
cleanup() {
    [ -n "$small" ] && umount "$small" || true
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
failures=0
pass() { echo "ok    $*"; }
fail() { echo "FAIL  $*"; failures=$((failures + 1)); }
refresh_bytes=64768

# The entry path, as 8086 code.
if "$here/tests/dos_entry_8086.sh" "$dos/echocube.elf" "$dos/echorec.elf" "$dos/dostest.elf" > entry.txt 2>&1; then
    pass "the entry paths: 8086 code up to the processor check ($(grep -c '^ok' entry.txt) checks)"
else
    cat entry.txt
    fail "the entry paths are not 8086 code up to the processor check"
fi

# The layer, piece by piece.
status=0
"$run_in_dosbox" --timeout 120 "$dos/DOSTEST.EXE" > selftest.txt 2>&1 || status=$?
# Both the DOS programs and the native one name the same version.
version="$("$native" --version | head -1)"
if [ "$status" -eq 0 ] && ! grep -q FAIL selftest.txt && grep -qxF "DOSTEST, $version" selftest.txt; then
    pass "DOSTEST.EXE: $(grep -c '^ok' selftest.txt) checks, and $version"
else
    cat selftest.txt
    fail "DOSTEST.EXE (exit code $status)"
fi

# The card on IRQ 7, as many were set: nothing shares its vector with a fault, so the
# IRQ check is skipped, with its reason, and nothing fails.
status=0
"$run_in_dosbox" --sb-irq 7 --timeout 120 "$dos/DOSTEST.EXE" > selftest7.txt 2>&1 || status=$?
if [ "$status" -eq 0 ] && ! grep -q FAIL selftest7.txt &&
    grep -q "^skip an IRQ through a fault handler: the Sound Blaster is on IRQ 7" selftest7.txt; then
    pass "DOSTEST.EXE with the Sound Blaster on IRQ 7: the IRQ check skipped, why, no failure"
else
    cat selftest7.txt
    fail "DOSTEST.EXE with the Sound Blaster on IRQ 7 (exit code $status)"
fi

# DOSBox-X, with the show and the recorder beside DOSTEST for its children.
status=0
"$run_in_dosbox_x" --timeout 120 "$dos/DOSTEST.EXE" "$dos/ECHOCUBE.EXE" "$dos/ECHOREC.EXE" > selftest_x.txt 2>&1 ||
    status=$?
if [ "$status" -eq 0 ] && ! grep -q FAIL selftest_x.txt && [ "$(grep -c '^ok   \(show\|recorder\),' selftest_x.txt)" -eq 4 ]; then
    pass "DOSTEST.EXE in DOSBox-X: $(grep -c '^ok' selftest_x.txt) checks, its four children among them"
else
    cat selftest_x.txt
    fail "DOSTEST.EXE in DOSBox-X (exit code $status)"
fi

# Under EMM386, DOS runs in virtual-8086 mode: DOSTEST says so and stops before any
# switch of the processor's mode, errorlevel 1; the show gives the native --v86 message.
status=0
"$run_in_dosbox_x" --emm386 "$dos/DOSTEST.EXE" > v86.out 2> v86.err || status=$?
if [ "$status" -eq 1 ] && [ "$(grep -c '^FAIL' v86.err)" -eq 1 ] &&
    grep -q '^FAIL machine status word: real mode, not virtual-8086' v86.err &&
    grep -q 'Already in Virtual-86 mode' v86.err && ! grep -q 'XMS 0' v86.err && [ "$(tail -1 v86.err)" = "some failed" ]; then
    pass "DOSTEST.EXE under EMM386: the virtual-8086 message before any switch, errorlevel 1"
else
    cat v86.out v86.err
    fail "DOSTEST.EXE under EMM386 (exit code $status)"
fi
dos_status=0 native_status=0
"$run_in_dosbox_x" --emm386 "$dos/ECHOCUBE.EXE" > dos.out 2> dos.err || dos_status=$?
"$native" record native.raw --v86 > native.out 2> native.err || native_status=$?
if [ "$dos_status" -eq 1 ] && [ "$native_status" -eq 1 ] && [ ! -s dos.out ] && cmp -s dos.err native.err; then
    pass "ECHOCUBE.EXE under EMM386: the native --v86 message and exit code 1"
else
    echo "DOS ($dos_status):"; cat dos.out dos.err
    echo "native ($native_status):"; cat native.err
    fail "ECHOCUBE.EXE under EMM386"
fi

# What DOS must give the programs to load them: the PSP, the load module and the memory
# the header asks for beyond it (its minimum; the maximum is the same).
for exe in ECHOCUBE.EXE ECHOREC.EXE; do
    read -r last pages header_paragraphs extra < <(od -An -tu2 -j2 -N10 "$dos/$exe" | awk '{ print $1, $2, $4, $5 }')
    file_bytes=$(( pages * 512 - (last == 0 ? 0 : 512 - last) ))
    asked=$(( 256 + file_bytes - header_paragraphs * 16 + extra * 16 ))
    if [ "$asked" -le $((256 * 1024)) ]; then
        pass "$exe asks DOS for $((asked / 1024)) KB of conventional memory (256 KB at most)"
    else
        fail "$exe asks DOS for $((asked / 1024)) KB of conventional memory, more than 256 KB"
    fi
done

# Start-up failures: DOSBox's options and the native machine option that give the
# same machine: no XMS driver; 2 MB in all, so less free XMS than the arena needs.
check_failure() {
    local what="$1" dosbox_options="$2" native_options="$3" expected="$4"
    local dos_status=0 native_status=0
    # shellcheck disable=SC2086
    "$run_in_dosbox" --timeout 60 $dosbox_options "$dos/ECHOCUBE.EXE" > dos.out 2> dos.err || dos_status=$?
    # shellcheck disable=SC2086
    "$native" record native.raw $native_options > native.out 2> native.err || native_status=$?
    if [ "$dos_status" -eq 1 ] && [ "$native_status" -eq 1 ] && [ ! -s dos.out ] && cmp -s dos.err native.err &&
        [ "$(cat dos.err)" = "$expected" ]; then
        pass "$what: the native message and exit code 1"
    else
        echo "DOS ($dos_status):"; cat dos.out dos.err
        echo "native ($native_status):"; cat native.err
        fail "$what"
    fi
}
check_failure "no XMS driver" "--no-xms" "--xms none" "TOLVERA Version 0.3
No XMS 2.0 memory manager found!
Please install HIMEM.SYS or similar XMS 2.0 compatible memory manager."
check_failure "2 MB of memory" "--memsize 2" "--xms-free 960" "TOLVERA Version 0.3
Not enough continuous XMS memory available, 1663 kB of XMS is required."

# An 8086 and a 286: the program must say why it cannot run, as the native program
# does for --cpu 8086 and --cpu 286, and end with exit code 1.
for cpu in 8086 286; do
    dos_status=0 native_status=0
    "$run_in_dosbox_x" --cputype "$cpu" "$dos/ECHOCUBE.EXE" > dos.out 2> dos.err || dos_status=$?
    "$native" record native.raw --cpu "$cpu" > native.out 2> native.err || native_status=$?
    if [ "$dos_status" -eq 1 ] && [ "$native_status" -eq 1 ] && [ ! -s dos.out ] && cmp -s dos.err native.err &&
        grep -q "requires 80386" native.err; then
        pass "the $cpu (DOSBox-X): the native message and exit code 1"
    else
        echo "DOS ($dos_status):"; cat dos.out dos.err
        echo "native ($native_status):"; cat native.err
        fail "the $cpu (DOSBox-X)"
    fi
done

# The streams. Each case gives the refreshes that the native run must make, which
# shows that its Esc landed in the stage it is meant for (see whole_show_test.cpp).
# OUT is the DOS name of the output, and `file` the same file here.
check_stream() {
    local what="$1" refreshes="$2" out="$3" file="$4"
    shift 4
    local native_options=() dos_status=0 machine=()
    [ -n "${stream_memsize:-}" ] && machine=(--memsize "$stream_memsize")
    [ $# -ge 1 ] && native_options+=(--esc-down "$1")
    [ $# -ge 2 ] && native_options+=(--esc-up "$2")
    "$native" record native.raw --format raw "${native_options[@]}"
    local start=$SECONDS
    "$run_in_dosbox" --timeout 600 "${machine[@]}" "$dos/ECHOREC.EXE" "$out" "$@" || dos_status=$?
    local native_size dos_size others
    native_size=$(stat -c %s native.raw)
    dos_size=0
    [ -f "$file" ] && dos_size=$(stat -c %s "$file")
    others="$(find . -type f ! -name native.raw ! -path "./$file" ! -name '*.txt' ! -name '*.out' ! -name '*.err')"
    if [ "$dos_status" -ne 0 ]; then
        fail "$what: ECHOREC.EXE ended with $dos_status"
    elif [ "$native_size" -ne $((refreshes * refresh_bytes)) ]; then
        fail "$what: the native run made $((native_size / refresh_bytes)) refreshes, not $refreshes"
    elif [ "$dos_size" -ne "$native_size" ] || ! cmp native.raw "$file"; then
        fail "$what: the streams differ"
    elif [ -n "$others" ]; then
        fail "$what: files left beside the recording: $others"
    else
        pass "$what: $refreshes refreshes, identical to the native stream ($((SECONDS - start)) s in DOSBox)"
    fi
    rm -f native.raw "$file"
}
printf OLD > STREAM.RAW
check_stream "the whole show, over an existing STREAM.RAW" 4018 STREAM.RAW STREAM.RAW
mkdir SUB
stream_memsize=3 check_stream "Esc at 500, up at 505, in the logo wave, into SUB\\, on a 3 MB PC" $((4018 - 53)) \
    'SUB\ESC.RAW' SUB/ESC.RAW 500 505
check_stream "Esc at 3600, up at 3601, in phase 8" 3601 STREAM.RAW STREAM.RAW 3600 3601

# ECHOREC.EXE's own errors.
status=0
"$run_in_dosbox" --timeout 60 "$dos/ECHOREC.EXE" 2> usage.err || status=$?
if [ "$status" -eq 2 ] && grep -q "^usage: ECHOREC OUT \[N \[M\]\]" usage.err && grep -qxF "$version" usage.err; then
    pass "ECHOREC.EXE without OUT: usage with $version and exit code 2"
else
    fail "ECHOREC.EXE without OUT (exit code $status)"
fi
status=0
"$run_in_dosbox" --timeout 60 "$dos/ECHOREC.EXE" NOWHERE\\STREAM.RAW 2> create.err || status=$?
if [ "$status" -eq 3 ] && grep -q "cannot write 'NOWHERE.STREAM.RAW': the folder does not exist" create.err &&
    [ -z "$(find . -iname 'STREAM.RAW')" ]; then
    pass "ECHOREC.EXE with an output it cannot create: exit code 3, no file"
else
    cat create.err
    fail "ECHOREC.EXE with an output it cannot create (exit code $status)"
fi
# M must come after N, as the native program's --esc-up after its --esc-down.
dos_status=0 native_status=0
"$run_in_dosbox" --timeout 60 "$dos/ECHOREC.EXE" OUT.RAW 5 4 2> order.err || dos_status=$?
"$native" record native.raw --esc-down 5 --esc-up 4 2> native.err || native_status=$?
if [ "$dos_status" -eq 2 ] && [ "$native_status" -eq 2 ] && [ "$(head -1 order.err)" = "echocube: M must come after N (M > N)" ] &&
    head -1 native.err | grep -q "must come after .* (M > N)$" && [ -z "$(find . -iname 'OUT.RAW')" ]; then
    pass "ECHOREC.EXE OUT 5 4: exit code 2, the native program's message for M not after N"
else
    cat order.err native.err
    fail "ECHOREC.EXE OUT 5 4 (exit code $dos_status, native $native_status)"
fi

# A device is not a file to record into, whatever its folder or extension.
for device in CON NUL PRN nul.raw 'C:\AUX'; do
    status=0
    "$run_in_dosbox" --timeout 60 "$dos/ECHOREC.EXE" "$device" 2> device.err || status=$?
    if [ "$status" -eq 2 ] && [ "$(head -1 device.err)" = "echocube: '$device' is a device; OUT must be a file" ]; then
        pass "ECHOREC.EXE $device: refused as a device, exit code 2"
    else
        cat device.err
        fail "ECHOREC.EXE $device (exit code $status)"
    fi
done

# A run that fails at start-up leaves an existing OUT as it was, and nothing beside it.
for machine in --no-xms "--memsize 1"; do
    printf OLD > OLD.RAW
    status=0
    # shellcheck disable=SC2086
    "$run_in_dosbox" --timeout 60 $machine "$dos/ECHOREC.EXE" OLD.RAW > failed.out 2> failed.err || status=$?
    if [ "$status" -eq 1 ] && [ "$(cat OLD.RAW)" = OLD ] && [ "$(find . -maxdepth 1 -type f -iname '*.RAW' | wc -l)" -eq 1 ] &&
        [ -z "$(find . -maxdepth 1 -type f ! -name '*.*')" ]; then
        pass "ECHOREC.EXE OLD.RAW with $machine: exit code 1, OLD.RAW as it was, no other file"
    else
        cat failed.err
        ls -la
        fail "ECHOREC.EXE OLD.RAW with $machine (exit code $status)"
    fi
    rm -f OLD.RAW
done

# A full disk while recording: a 2 MB file system holds 32 refreshes. Mounting one
# needs root; elsewhere the check is skipped and says so.
mkdir "$work/small"
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=2m echocube-dos-test "$work/small" 2> mount.err; then
    small="$work/small"
    printf OLD > "$small/FULL.RAW"
    status=0
    (cd "$small" && "$run_in_dosbox" --timeout 120 "$dos/ECHOREC.EXE" FULL.RAW 2> "$work/full.err") || status=$?
    if [ "$status" -eq 3 ] && grep -q "cannot write 'FULL.RAW': the disk is full" full.err &&
        [ "$(ls -A "$small")" = FULL.RAW ] && [ "$(cat "$small/FULL.RAW")" = OLD ]; then
        pass "ECHOREC.EXE on a full disk: exit code 3, the message, FULL.RAW as it was and no other file"
    else
        cat full.err
        fail "ECHOREC.EXE on a full disk (exit code $status)"
    fi
else
    echo "skip  ECHOREC.EXE on a full disk: no small file system can be mounted here"
fi

[ "$failures" -eq 0 ] || { echo "$failures DOS check(s) failed" >&2; exit 1; }
echo "all DOS checks passed"
