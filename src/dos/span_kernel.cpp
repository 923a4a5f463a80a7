// The span filler's inner loop for the 386, by hand: the renderer's portable filler
// (render/span.cpp) draws a span's first pixel and sets up its accumulators, then
// calls this for the rest when the DOS build asks it to (ECHOCUBE_RUNTIME_SPAN_KERNEL).
//
//   echocube_span_kernel(out, count, texture, u_acc, v_acc, du, dv)
//
// writes count pixels from out on, pixel k being texture[256 * v + u] with u and v
// bits 16..23 of u_acc + k * du and v_acc + k * dv: exactly what the portable loop
// does with its two 32-bit accumulators.
//
// Each accumulator is kept in two pieces whose sum is the same: its 16 fraction bits
// in the high half of a 32-bit register, so that adding the step's fraction there
// carries out of bit 31, and its integer part in a byte register, which the carry and
// the step's integer part are added to (ADC): u in BL, v in BH, so that BX is the
// texel's offset as it stands. A coordinate costs two instructions a pixel, and eight
// pixels are gathered into two 32-bit stores.
//
//   EBX  BH = v, BL = u (high half 0)      ECX  u's fraction << 16 | the count of blocks
//   EDX  v's fraction << 16 | DH = dv's integer part, DL = du's
//   EBP  du's fraction << 16               [echocube_span_dv_step]  dv's fraction << 16
//   ESI  texture                           EDI  out
//
// The steps' low halves are 0, so adding them leaves CX, DH and DL alone. DOSTEST
// holds this routine to the renderer's reference filler on thousands of spans, and the
// ECHOREC stream holds it to the native program's.
#include <cstdint>

extern "C" {
std::uint32_t echocube_span_dv_step;
}

asm(R"(
    .text
    .macro ECHOCUBE_SPAN_STEP
    addl %ebp, %ecx
    adcb %dl, %bl
    addl echocube_span_dv_step, %edx
    adcb %dh, %bh
    .endm

    .macro ECHOCUBE_SPAN_FOUR
    movb (%esi,%ebx), %al
    ECHOCUBE_SPAN_STEP
    movb (%esi,%ebx), %ah
    ECHOCUBE_SPAN_STEP
    roll $16, %eax
    movb (%esi,%ebx), %al
    ECHOCUBE_SPAN_STEP
    movb (%esi,%ebx), %ah
    ECHOCUBE_SPAN_STEP
    roll $16, %eax
    .endm

    .globl echocube_span_kernel
    .type echocube_span_kernel, @function
echocube_span_kernel:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 12(%ebp), %eax
    andl $7, %eax
    pushl %eax
    movl 8(%ebp), %edi
    movl 16(%ebp), %esi

    movl 32(%ebp), %eax
    movl %eax, %edx
    shll $16, %eax
    movl %eax, echocube_span_dv_step
    shrl $8, %edx
    andl $0xFF00, %edx
    movl 28(%ebp), %eax
    shrl $16, %eax
    movb %al, %dl

    movl 24(%ebp), %eax
    movl %eax, %ebx
    shrl $8, %ebx
    andl $0xFF00, %ebx
    shll $16, %eax
    orl %eax, %edx

    movl 20(%ebp), %eax
    movl %eax, %ecx
    shrl $16, %ecx
    movb %cl, %bl
    shll $16, %eax
    movl 12(%ebp), %ecx
    shrl $3, %ecx
    orl %eax, %ecx

    movl 28(%ebp), %ebp
    shll $16, %ebp

    testw %cx, %cx
    jz 2f
1:
    ECHOCUBE_SPAN_FOUR
    movl %eax, (%edi)
    ECHOCUBE_SPAN_FOUR
    movl %eax, 4(%edi)
    addl $8, %edi
    decw %cx
    jnz 1b
2:
    popl %eax
    movw %ax, %cx
    testw %cx, %cx
    jz 4f
3:
    movb (%esi,%ebx), %al
    movb %al, (%edi)
    incl %edi
    ECHOCUBE_SPAN_STEP
    decw %cx
    jnz 3b
4:
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl
)");
