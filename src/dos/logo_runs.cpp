// The title scene's logo drawn by its column runs, by hand for the 386 (the DOS build
// asks for it with ECHOCUBE_RUNTIME_LOGO_RUNS): what draw_logo_runs in
// show/title_scene.cpp does, without a call or a loop for each pixel.
//
//   echocube_draw_logo_runs(target, logo, column_first, tops, lengths, shifts, first_entry)
//
// Column c of the 240-wide Logo goes to target column 40 + c, from row 55 plus its
// shift (shifts[(first_entry + c) mod 128], or 0 when `shifts` is null) on; of it
// only the runs are copied, run r being lengths[r] bytes down from logo row tops[r],
// for r from column_first[c] to column_first[c + 1] - 1. A run of L bytes enters a
// sequence of 90 row copies at the copy of its row L - 1 and runs down to row 0: two
// instructions a byte, the rows' places as constant displacements (240 a logo row,
// 320 a target row). The ECHOREC stream holds it to the native program's.
#include <cstdint>

asm(R"(
    .text
    .macro ECHOCUBE_LOGO_ROW k
echocube_logo_row_\k:
    movb \k*240(%esi), %al
    movb %al, \k*320(%edi)
    .endm

    # ESI at the run's top byte in the logo, EDI at its place in the target.
echocube_logo_rows_entry:
    .irp k, 89,88,87,86,85,84,83,82,81,80,79,78,77,76,75,74,73,72,71,70,69,68,67,66,65,64,63,62,61,60,59,58,57,56,55,54,53,52,51,50,49,48,47,46,45,44,43,42,41,40,39,38,37,36,35,34,33,32,31,30,29,28,27,26,25,24,23,22,21,20,19,18,17,16,15,14,13,12,11,10,9,8,7,6,5,4,3,2,1
    ECHOCUBE_LOGO_ROW \k
    .endr
echocube_logo_row_0:
    movb (%esi), %al
    movb %al, (%edi)
    retl

    .globl echocube_draw_logo_runs
    .type echocube_draw_logo_runs, @function
echocube_draw_logo_runs:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    # 20 target, 24 logo, 28 column_first, 32 tops, 36 lengths, 40 shifts, 44 first_entry
    xorl %ebp, %ebp                # the column
1:
    # The column's first target byte: target + (55 + shift) * 320 + 40 + c.
    xorl %eax, %eax
    movl 40(%esp), %edx
    testl %edx, %edx
    jz 2f
    movl 44(%esp), %eax
    addl %ebp, %eax
    andl $127, %eax
    movsbl (%edx,%eax), %eax
2:
    addl $55, %eax
    imull $320, %eax, %eax
    addl 20(%esp), %eax
    leal 40(%eax,%ebp), %eax
    movl %eax, echocube_logo_column
    movl 28(%esp), %edx
    movzwl (%edx,%ebp,2), %ebx     # the column's first run
    movzwl 2(%edx,%ebp,2), %ecx    # and one past its last
    movl %ecx, echocube_logo_runs_end
3:
    cmpl echocube_logo_runs_end, %ebx
    jae 5f
    movl 32(%esp), %edx
    movzbl (%edx,%ebx), %eax       # top
    movl 36(%esp), %edx
    movzbl (%edx,%ebx), %ecx       # length
    imull $240, %eax, %esi
    addl 24(%esp), %esi
    addl %ebp, %esi
    imull $320, %eax, %edi
    addl echocube_logo_column, %edi
    calll *echocube_logo_row_entries-4(,%ecx,4)
    incl %ebx
    jmp 3b
5:
    incl %ebp
    cmpl $240, %ebp
    jb 1b
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl

    .section .rodata
    .balign 4
    # Entry for a run of L bytes at L - 1: the copy of its row L - 1.
echocube_logo_row_entries:
    .irp k, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,61,62,63,64,65,66,67,68,69,70,71,72,73,74,75,76,77,78,79,80,81,82,83,84,85,86,87,88,89
    .long echocube_logo_row_\k
    .endr
    .text
)");

extern "C" {
std::uint32_t echocube_logo_column, echocube_logo_runs_end;
}
