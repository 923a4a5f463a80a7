// The program's entry. DOS starts an EXE with DS = ES = its PSP and CS:IP at the
// first byte of the image, which this file's code is (the linker script puts it
// there). The image is linked at offset 100h of the PSP's segment, so a far return
// to PSP:label makes CS, DS, ES and SS all the PSP's segment: from then on, an offset
// is the same address through every segment register, which the compiler's code
// assumes. The stack lies in the first 64 KB, so the 16-bit SP that PUSH, CALL and
// interrupts use and the 32-bit ESP that the compiler addresses locals with agree.
//
// The part of the .bss beyond the end of the file (the show's state) is memory that
// DOS gave the program without clearing it: it is zeroed here in real mode, 32 KB at
// a time through ES, so that nothing above 64 KB is reached through DS before the
// flat limits are set. The .bss below 64 KB is part of the file, as zeros.
asm(R"(
    .section .text.start, "ax", @progbits
    .code16
    .globl _start
_start:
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
