// The intro clip's frame laid over the title scene's BackBuffer, by hand for the 386
// (the DOS build asks for it with ECHOCUBE_RUNTIME_CLIP_OVERLAY): what
// lay_clip_frame_plain in history/intro_clip.cpp does, 90 rows of 128 bytes onto rows
// 320 bytes apart, a byte of 0 leaving the target as it is.
//
//   echocube_lay_clip_frame(frame, target)
//
// A clip frame is mostly 0 around the cube, and the cube's row is a run of bytes that
// are not 0 (its textures have no colour 0). So for each row: the first and the last
// 32-bit word that is not 0 (REPE SCASD from either end), the first and the last byte
// that is not 0 within them; then REPNE SCASB makes sure that no byte between those two
// is 0, and the run is copied whole (REP MOVSD, the last bytes one by one). A row
// with a 0 inside its run (no frame of the show has one) goes word by word, each byte
// of 0 skipped. A string instruction costs the 386 one instruction a repetition, where
// the test of each word for 0 bytes takes a dozen. The ECHOREC stream holds it to the
// native program's.
#include <cstdint>

extern "C" {
std::uint32_t echocube_clip_row_end;
}

asm(R"(
    .text
    .globl echocube_lay_clip_frame
    .type echocube_lay_clip_frame, @function
echocube_lay_clip_frame:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %esi            # the frame's row
    movl 24(%esp), %ebp            # the target's row
    movl $90, %ebx
    cld
1:
    # The first word that is not 0.
    movl %esi, %edi
    movl $32, %ecx
    xorl %eax, %eax
    addr32 repe scasl
    je 8f                          # the whole row is 0
    leal -4(%edi), %edx            # that word
    # The last word that is not 0, from the row's end down to the first.
    leal 124(%esi), %edi
    movl %edi, %ecx
    subl %edx, %ecx
    shrl $2, %ecx
    incl %ecx
    std
    addr32 repe scasl
    cld
    leal 4(%edi), %edi             # the last word that is not 0
    # The bytes: the first not 0 from EDX up, the last not 0 from EDI + 3 down.
2:
    cmpb $0, (%edx)
    jne 3f
    incl %edx
    jmp 2b
3:
    addl $3, %edi
4:
    cmpb $0, (%edi)
    jne 5f
    decl %edi
    jmp 4b
5:
    # EDX: the run's first byte, EDI: its last. Is any byte between them 0?
    movl %edi, echocube_clip_row_end
    movl %edi, %ecx
    subl %edx, %ecx
    incl %ecx                      # the run's length
    pushl %ecx
    movl %edx, %edi
    xorl %eax, %eax
    addr32 repne scasb
    popl %ecx
    je 7f                          # a 0 inside: byte by byte
    # Copy the run: ESI at its first byte in the frame, EDI at its place in the target.
    pushl %esi
    movl %edx, %eax
    subl %esi, %eax                # the run's column
    movl %edx, %esi
    leal (%ebp,%eax), %edi
    movl %ecx, %eax
    shrl $2, %ecx
    addr32 rep movsl
    movl %eax, %ecx
    andl $3, %ecx
    addr32 rep movsb
    popl %esi
    jmp 8f
7:
    # A 0 inside the run: each byte that is not 0, from EDX to the run's last.
    movl %edx, %edi
6:
    movb (%edi), %al
    testb %al, %al
    jz 9f
    movl %edi, %ecx
    subl %esi, %ecx
    movb %al, (%ebp,%ecx)
9:
    incl %edi
    cmpl echocube_clip_row_end, %edi
    jbe 6b
8:
    addl $128, %esi
    addl $320, %ebp
    decl %ebx
    jnz 1b
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl
)");
