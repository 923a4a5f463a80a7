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
//
// The edge scanner's whole row loop is here too (echocube_fill_rows): each row's span
// set up as the portable filler sets it up (render/span.cpp: the clip to the frame's
// columns, the steps from the span's width, the first pixel at v's own value, the
// skipped pixels' advance), straight into the registers above, in a tenth of the
// instructions the compiled set-up and the calls between take, for each of the
// hundreds of spans a frame has.
#include <cstdint>

extern "C" {
std::uint32_t echocube_span_dv_step;
std::uint16_t echocube_span_tail;
// The row loop's own values, kept in memory: the registers go to the pixels.
std::uint32_t echocube_rows_edges, echocube_rows_row, echocube_rows_bottom, echocube_rows_start, echocube_rows_width,
    echocube_rows_texture, echocube_rows_divisor, echocube_rows_skipped, echocube_rows_du, echocube_rows_dv,
    echocube_rows_out, echocube_rows_count;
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

    # The pixels, with the registers as above, CX the blocks of eight and
    # echocube_span_tail (0 to 7) the pixels after them. The last ones enter a row of
    # seven pixel copies where it leaves just that many to go, EDI moved back so that
    # each copy's displacement lands on its pixel.
    .macro ECHOCUBE_SPAN_LAST k
echocube_span_last_\k:
    movb (%esi,%ebx), %al
    movb %al, \k(%edi)
    ECHOCUBE_SPAN_STEP
    .endm

    .type echocube_span_loop, @function
echocube_span_loop:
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
    movzwl echocube_span_tail, %eax
    leal -7(%edi,%eax), %edi
    jmpl *echocube_span_last_entries(,%eax,4)
    ECHOCUBE_SPAN_LAST 0
    ECHOCUBE_SPAN_LAST 1
    ECHOCUBE_SPAN_LAST 2
    ECHOCUBE_SPAN_LAST 3
    ECHOCUBE_SPAN_LAST 4
    ECHOCUBE_SPAN_LAST 5
    ECHOCUBE_SPAN_LAST 6
echocube_span_last_7:
    retl

    .section .rodata
    .balign 4
    # For c pixels left, the copy of pixel 7 - c (c = 0: none).
echocube_span_last_entries:
    .long echocube_span_last_7, echocube_span_last_6, echocube_span_last_5, echocube_span_last_4
    .long echocube_span_last_3, echocube_span_last_2, echocube_span_last_1, echocube_span_last_0
    .text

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
    movw %ax, echocube_span_tail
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
    calll echocube_span_loop
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl

    # A span's steps, (right - left) * 65536 / (w + 1) truncated toward zero, from CL
    # = uL, CH = vL and ESI = the right end's coordinates (u low, v high), the
    # divisor in memory: du in EBP, dv in EAX.
    .macro ECHOCUBE_SPAN_STEPS
    movl %esi, %eax
    andl $0xFF, %eax
    movzbl %cl, %edx
    subl %edx, %eax
    shll $16, %eax
    cltd
    idivl echocube_rows_divisor
    movl %eax, %ebp
    movl %esi, %eax
    shrl $8, %eax
    movzbl %ch, %edx
    subl %edx, %eax
    shll $16, %eax
    cltd
    idivl echocube_rows_divisor
    .endm

    # echocube_fill_rows(edges, top, bottom, pixels, width, texture). The EdgeTables:
    # left_x at 0, right_x at 512, left_uv at 1024, right_uv at 1536, 2 bytes a row.
    .globl echocube_fill_rows
    .type echocube_fill_rows, @function
echocube_fill_rows:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %eax
    movl %eax, echocube_rows_edges
    movl 24(%esp), %eax
    movl %eax, echocube_rows_row
    movl 28(%esp), %eax
    movl %eax, echocube_rows_bottom
    movl 40(%esp), %eax
    movl %eax, echocube_rows_texture
    movl 36(%esp), %eax
    movl %eax, echocube_rows_width
    imull echocube_rows_row, %eax
    addl 32(%esp), %eax
    movl %eax, echocube_rows_start
    jmp 20f
10:
    movl echocube_rows_width, %eax
    addl %eax, echocube_rows_start
    incl echocube_rows_row
20:
    movl echocube_rows_row, %ebp
    cmpl echocube_rows_bottom, %ebp
    jge 90f
    movl echocube_rows_edges, %ebx
    movswl (%ebx,%ebp,2), %eax
    movswl 512(%ebx,%ebp,2), %ecx
    movl %ecx, %edx
    subl %eax, %edx
    jle 10b
    testl %eax, %eax
    jns 40f
    # The span starts left of the frame: the skipped pixels' advance (the general way).
    # first = max(xl, 0) in ESI, end = min(xr, width) in ECX
    movl %eax, %esi
    testl %esi, %esi
    jns 21f
    xorl %esi, %esi
21:
    cmpl echocube_rows_width, %ecx
    jle 22f
    movl echocube_rows_width, %ecx
22:
    subl %esi, %ecx
    jle 10b
    movl %ecx, echocube_rows_count
    movl echocube_rows_start, %edi
    addl %esi, %edi
    movl %edi, echocube_rows_out
    subl %eax, %esi
    movl %esi, echocube_rows_skipped
    incl %edx
    movl %edx, echocube_rows_divisor
    # du, dv = (right - left) * 65536 / (w + 1); CL = uL, CH = vL stay for the start.
    movzwl 1024(%ebx,%ebp,2), %ecx
    movzwl 1536(%ebx,%ebp,2), %esi
    ECHOCUBE_SPAN_STEPS
    movl %ebp, echocube_rows_du
    movl %eax, echocube_rows_dv
    # u_acc = uL << 16 in ESI, v_acc = (vL << 16) - dv's fraction in EDI; then the
    # skipped pixels' advance, or pixel 0 itself at (uL, vL).
    movzbl %cl, %esi
    shll $16, %esi
    movzbl %ch, %edi
    shll $16, %edi
    movzwl echocube_rows_dv, %eax
    subl %eax, %edi
    movl echocube_rows_skipped, %eax
    testl %eax, %eax
    jz 30f
    movl %eax, %edx
    imull echocube_rows_du, %edx
    addl %edx, %esi
    imull echocube_rows_dv, %eax
    addl %eax, %edi
    jmp 31f
30:
    movzwl %cx, %eax
    movl echocube_rows_texture, %edx
    movb (%edx,%eax), %al
    movl echocube_rows_out, %edx
    movb %al, (%edx)
    incl echocube_rows_out
    addl echocube_rows_du, %esi
    addl echocube_rows_dv, %edi
    decl echocube_rows_count
    jz 10b
31:
    # The registers of the pixel loop from out, count, u_acc (ESI), v_acc (EDI), du, dv.
    movl echocube_rows_count, %eax
    movl %eax, %ecx
    andl $7, %eax
    movw %ax, echocube_span_tail
    shrl $3, %ecx
    movl echocube_rows_dv, %eax
    movl %eax, %edx
    shll $16, %eax
    movl %eax, echocube_span_dv_step
    shrl $8, %edx
    andl $0xFF00, %edx
    movl echocube_rows_du, %eax
    movl %eax, %ebp
    shll $16, %ebp
    shrl $16, %eax
    movb %al, %dl
    movl %edi, %eax
    shll $16, %eax
    orl %eax, %edx
    movl %edi, %ebx
    shrl $8, %ebx
    andl $0xFF00, %ebx
    movl %esi, %eax
    shrl $16, %eax
    movb %al, %bl
    shll $16, %esi
    orl %esi, %ecx
    movl echocube_rows_texture, %esi
    movl echocube_rows_out, %edi
    calll echocube_span_loop
    jmp 10b

40:
    # The span starts inside the frame (xl >= 0): pixel 0 is drawn at (uL, vL), and then
    # the accumulators hold uL * 65536 + du and (vL + I) * 65536, I being dv's whole
    # part (v's fraction starts one fraction F below vL: + dv leaves it 0). So the
    # registers come straight from du and dv. EAX = xl, ECX = xr, EDX = w.
    cmpl echocube_rows_width, %ecx
    jle 41f
    movl echocube_rows_width, %ecx
41:
    subl %eax, %ecx
    jle 10b
    movl %ecx, echocube_rows_count
    movl echocube_rows_start, %edi
    addl %eax, %edi
    incl %edx
    movl %edx, echocube_rows_divisor
    movzwl 1024(%ebx,%ebp,2), %ecx
    movzwl 1536(%ebx,%ebp,2), %esi
    movl echocube_rows_texture, %ebx
    movb (%ebx,%ecx), %al
    movb %al, (%edi)
    incl %edi
    ECHOCUBE_SPAN_STEPS
    # EAX = dv: its fraction for the step, its whole part in DH; EDX's high half (v's
    # fraction) 0. EBP = du: its whole part in DL, its fraction for ECX and EBP.
    movl %eax, %edx
    shll $16, %eax
    movl %eax, echocube_span_dv_step
    shrl $8, %edx
    andl $0xFF00, %edx
    movl %ebp, %eax
    shrl $16, %eax
    movb %al, %dl
    shll $16, %ebp
    movl %ecx, %ebx
    addb %dl, %bl
    addb %dh, %bh
    movl echocube_rows_count, %eax
    decl %eax
    jz 10b
    movl %eax, %ecx
    andl $7, %eax
    movw %ax, echocube_span_tail
    shrl $3, %ecx
    orl %ebp, %ecx
    movl echocube_rows_texture, %esi
    calll echocube_span_loop
    jmp 10b
90:
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl
)");
