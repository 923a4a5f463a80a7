// The program's entry. DOS starts an EXE with DS = ES = its PSP and CS:IP at the
// first byte of the image, which this file's code is (the linker script puts it
// there), and SS:SP at the stack top that the EXE header names.
//
// The processor comes first. Everything the compiler makes is 386 code (32-bit
// operands and addresses in 16-bit mode), so on an 8086 or a 286 it would hang or
// crash before the arena's own processor check could print anything. So the first
// instructions here make the same check, with 8086 instructions only: the flags
// register's bits 12-15 stay set on an 8086 and 80186 when 0 is written, and bits
// 12-14 stay clear on a 286 in real mode when 7000h is written. Before a 386 they
// print the arena module's banner and old-processor message, exactly as its own
// check would, and end with exit code 1. The flags are put back as they were
// found after each test (interrupts on, NT clear, IOPL as it was). Nothing from the
// entry up to echocube_cpu_checked may use a 386 instruction, an operand or
// address size prefix, FS or GS, or a 186 form (PUSH of an immediate, a shift by an
// immediate count): tests/dos_entry_8086.sh disassembles that range and checks.
//
// Then, on a 386: the image is linked at offset 100h of the PSP's segment, so a far
// return to PSP:label makes CS, DS, ES and SS all the PSP's segment: from then on,
// an offset is the same address through every segment register, which the
// compiler's code assumes. The stack lies in the first 64 KB, so the 16-bit SP that
// PUSH, CALL and interrupts use and the 32-bit ESP that the compiler addresses
// locals with agree.
//
// The part of the .bss beyond the end of the file (the show's state) is memory that
// DOS gave the program without clearing it: it is zeroed here in real mode, 32 KB at
// a time through ES, so that nothing above 64 KB is reached through DS before the
// flat limits are set. The .bss below 64 KB is part of the file, as zeros.
#include <array>
#include <cstddef>

#include "platform/arena.hpp"

namespace {

// A "$"-terminated text of the arena module, without the string's final zero.
template <std::size_t N>
constexpr std::array<char, N - 1> dos_text(const char (&text)[N]) {
    std::array<char, N - 1> bytes{};
    for (std::size_t i = 0; i + 1 < N; ++i) bytes[i] = text[i];
    return bytes;
}

}  // namespace

// What the start-up prints on an 8086 or a 286: the arena module's own texts.
extern "C" const auto echocube_banner_text = dos_text(echocube::platform::BannerText);
extern "C" const auto echocube_old_processor_text = dos_text(echocube::platform::OldProcessorText);

asm(R"(
    .section .text.start, "ax", @progbits
    .code16
    .globl _start
    .globl echocube_cpu_checked
_start:
    pushf
    popw %bx
    xorw %ax, %ax
    pushw %ax
    popf
    pushf
    popw %ax
    pushw %bx
    popf
    andw $0xF000, %ax
    cmpw $0xF000, %ax
    je 9f
    movw $0x7000, %ax
    pushw %ax
    popf
    pushf
    popw %ax
    pushw %bx
    popf
    testw $0x7000, %ax
    jz 9f
    jmp echocube_cpu_checked
9:
    movw $echocube_banner_text, %dx
    movb $0x09, %ah
    int $0x21
    movw $echocube_old_processor_text, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4C01, %ax
    int $0x21

echocube_cpu_checked:
    cli
    movw %ds, %ax
    movw %ax, %ss
    movl $__stack_top, %esp
    sti
    pushw %ax
    pushw $1f
    lretw
1:
    cld
    movl $__high_bss_start, %edx
    shrl $4, %edx
    addw %ax, %dx
    movl $__high_bss_end, %ebx
    subl $__high_bss_start, %ebx
    shrl $4, %ebx
2:
    testl %ebx, %ebx
    jz 4f
    movl $0x800, %ecx
    cmpl %ecx, %ebx
    jae 3f
    movl %ebx, %ecx
3:
    subl %ecx, %ebx
    movw %dx, %es
    addw %cx, %dx
    shlw $3, %cx
    xorw %di, %di
    pushw %ax
    xorw %ax, %ax
    rep stosw
    popw %ax
    jmp 2b
4:
    movw %ax, %es
    xorl %ebp, %ebp
    calll dos_main
    .code16gcc
    .text
)");
