#!/usr/bin/env bash
# The DOS programs' entry path, up to the end of their processor check, is 8086 code:
# an 8086 or a 286 must get as far as printing why it cannot run the show. Each ELF
# is disassembled from _start to echocube_cpu_checked as 8086 code (objdump -m i8086)
# and any of these fails the check:
#   - an operand or address size prefix (66h, 67h), or an FS or GS override (64h, 65h);
#   - an instruction that came after the 8086: the two-byte opcodes (0Fh: LGDT, MOV
#     to CR0, MOVZX ...), PUSHA/POPA/BOUND/ARPL (60h-63h), PUSH of an immediate, IMUL
#     of an immediate, INS/OUTS (68h-6Fh), shifts by an immediate count (C0h, C1h),
#     ENTER/LEAVE (C8h, C9h);
#   - a 32-bit register, FS or GS named by any instruction (MOV to FS is 8Eh, legal
#     on an 8086 as an opcode byte but not as a register).
# The range must hold the flags test (PUSHF and POPF) and nothing may precede _start
# in the image. Before the programs, the checker is run on small fixtures assembled
# here, one for each kind of instruction it must refuse and one it must pass, so that
# a checker that passes everything fails the test.
#
#   tests/dos_entry_8086.sh ELF...
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: tests/dos_entry_8086.sh ELF..." >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

symbol() { nm "$1" | awk -v name="$2" '$3 == name { print $1 }'; }

# Prints what is wrong with FILE's entry path, one line each; nothing if all is well.
check_entry() {
    local file="$1" start stop
    start="$(symbol "$file" _start)"
    stop="$(symbol "$file" echocube_cpu_checked)"
    if [ -z "$start" ] || [ -z "$stop" ]; then
        echo "no _start or echocube_cpu_checked symbol"
        return
    fi
    objdump -d -m i8086 --start-address="0x$start" --stop-address="0x$stop" "$file" |
        awk -F'\t' '
            /^ *[0-9a-f]+:\t/ {
                n = split($2, bytes, " ")
                text = $3
                count++
                if (text ~ /^pushf/) pushf = 1
                if (text ~ /^popf/) popf = 1
                first = bytes[1]
                if (first ~ /^(66|67|64|65)$/) { print $1 " prefix " first ": " text; next }
                # Segment overrides, LOCK and REP come before the opcode; skip them.
                for (i = 1; i <= n && bytes[i] ~ /^(26|2e|36|3e|f0|f2|f3)$/; i++) {}
                op = bytes[i]
                if (op ~ /^(0f|6[0-9a-f]|c0|c1|c8|c9)$/) { print $1 " not an 8086 instruction (" op "): " text; next }
                if (text ~ /%e[abcd]x|%e[sd]i|%e[sb]p|%[fg]s/) { print $1 " a 32-bit register, FS or GS: " text }
            }
            END {
                if (count == 0) print "the entry path is empty"
                else if (!pushf || !popf) print "the entry path has no flags test (PUSHF and POPF)"
            }'
}

failures=0
pass() { echo "ok    $*"; }
fail() { echo "FAIL  $*"; failures=$((failures + 1)); }

# The fixtures: each an entry path with one instruction to refuse, and a clean one,
# assembled into $work/fixture.o (a fixture that does not assemble stops the test).
fixture() {
    printf '    .code16\n    .globl _start\n    .globl echocube_cpu_checked\n_start:\n    pushf\n    popf\n%s\n' "$1" \
        > "$work/fixture.s"
    printf 'echocube_cpu_checked:\n    nop\n' >> "$work/fixture.s"
    as --32 -o "$work/fixture.o" "$work/fixture.s" || { echo "tests/dos_entry_8086.sh: a fixture does not assemble" >&2; exit 2; }
}
refused=(
    "operand size prefix|    movl %esp, %eax"
    "address size prefix|    movb (%ebx), %al"
    "FS override|    movb %fs:(%bx), %al"
    "GS loaded|    movw %ax, %gs"
    "PUSH of an immediate|    pushw \$0x1234"
    "shift by an immediate count|    shlw \$3, %ax"
    "a 386 two-byte opcode|    movzbw %al, %ax"
    "PUSHA|    pusha"
    "ENTER|    enter \$4, \$0"
)
for entry in "${refused[@]}"; do
    what="${entry%%|*}"
    fixture "${entry#*|}"
    if [ -n "$(check_entry "$work/fixture.o")" ]; then
        pass "the checker refuses an entry path with $what"
    else
        fail "the checker passed an entry path with $what"
    fi
done
fixture "$(printf '    xorw %%ax, %%ax\n    shlw $1, %%ax\n    movw $0x7000, %%ax\n    int $0x21\n    je 1f\n1:')"
if [ -z "$(check_entry "$work/fixture.o")" ]; then
    pass "the checker passes an 8086 entry path"
else
    check_entry "$work/fixture.o"
    fail "the checker refused an 8086 entry path"
fi

for file in "$@"; do
    problems="$(check_entry "$file")"
    first="$(objdump -h "$file" | awk '$2 == ".text" { print $4 }')"
    start="$(symbol "$file" _start)"
    if [ "$((16#$first))" -ne "$((16#$start))" ]; then
        problems="$problems
_start (0x$start) is not the image's first byte (0x$first)"
    fi
    if [ -z "$problems" ]; then
        pass "$(basename "$file"): 8086 instructions only up to the processor check"
    else
        echo "$problems"
        fail "$(basename "$file"): its entry path is not 8086 code"
    fi
done

[ "$failures" -eq 0 ] || { echo "$failures entry check(s) failed" >&2; exit 1; }
