/*
 * Brings video memory up to a given picture while storing few bytes there: a block is compared
 * with the shadow, and what differs goes to both. The assembly loops scan and copy 32-bit words,
 * and the methods below choose between copying runs, copying the block whole, and handling edge
 * bytes singly. attach() has to come first, since it supplies the buffers. prepare() may find the
 * runs of a whole Screen early for the next write(); any write or fill in between drops them,
 * because they were measured against the shadow as it then stood. While known_ is false nothing is
 * compared.
 */
#include "dos/screen_shadow.hpp"

#include <cstring>

#include "machine/bus.hpp"

// The loops over words, by hand: REPE CMPSD finds the next word that differs, REPNE
// CMPSD the next that is equal, and REP MOVSD copies a run to the shadow and then to
// video memory; for a fill, REPE/REPNE SCASD and REP STOSD do the same against the
// value four times over. EDI - ESI (the shadow's place less the source's) stays the
// same throughout, so after a run only ESI and ECX are kept. A single CMPSD or SCASD
// (the look at the word after an equal one) does not count ECX down: LEA does, and
// leaves the flags alone. The string instructions
// carry the address-size prefix, so they walk ESI and EDI and count with ECX (see
// runtime.cpp).
//
//   echocube_copy_changed_rows(source, source_stride, shadow, shadow_stride, words,
//                              rows, video_delta) -> words copied
//   echocube_fill_changed(shadow, words, pattern, video_delta) -> words stored
asm(R"(
    .text
    # The next run of words that differ, from ESI (the source) and EDI (the shadow)
    # on, ECX words left: to \done if there is none; else EDX at the run's first word
    # in the source, EAX one past its last, and ESI, EDI and ECX past the words looked
    # at. Up to three equal words between two that differ belong to the run.
    .macro ECHOCUBE_NEXT_RUN done
    testl %ecx, %ecx
    jz \done
    addr32 repe cmpsl
    je \done
    leal -4(%esi), %edx
.Lmore\@:
    addr32 repne cmpsl
    jne .Lto_end\@
    leal -4(%esi), %eax
    .rept 3
    testl %ecx, %ecx
    jz .Lfound\@
    addr32 cmpsl
    leal -1(%ecx), %ecx
    jne .Lmore\@
    .endr
    jmp .Lfound\@
.Lto_end\@:
    movl %esi, %eax
.Lfound\@:
    .endm

    .globl echocube_copy_changed_rows
    .type echocube_copy_changed_rows, @function
echocube_copy_changed_rows:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %esi
    movl 24(%esp), %eax
    movl %eax, echocube_rows_source_stride
    movl 28(%esp), %edi
    movl 32(%esp), %eax
    movl %eax, echocube_rows_shadow_stride
    movl 36(%esp), %eax
    movl %eax, echocube_rows_words
    movl 40(%esp), %eax
    movl %eax, echocube_rows_left
    movl 44(%esp), %ebx
    movl $0, echocube_rows_copied
    cld
10:
    cmpl $0, echocube_rows_left
    je 90f
    movl %esi, echocube_rows_source
    movl %edi, echocube_rows_shadow
    movl %edi, %ebp
    subl %esi, %ebp
    movl echocube_rows_words, %ecx
1:
    ECHOCUBE_NEXT_RUN 80f
    pushl %esi
    pushl %ecx
    movl %eax, %ecx
    subl %edx, %ecx
    shrl $2, %ecx
    addl %ecx, echocube_rows_copied
    movl %ecx, %eax
    movl %edx, %esi
    leal (%edx,%ebp), %edi
    addl %ebx, %edi
    addr32 rep movsl
    movl %eax, %ecx
    movl %edx, %esi
    leal (%edx,%ebp), %edi
    addr32 rep movsl
    popl %ecx
    popl %esi
    leal (%esi,%ebp), %edi
    jmp 1b
80:
    movl echocube_rows_source, %esi
    addl echocube_rows_source_stride, %esi
    movl echocube_rows_shadow, %edi
    addl echocube_rows_shadow_stride, %edi
    decl echocube_rows_left
    jmp 10b
90:
    movl echocube_rows_copied, %eax
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl

    # One row's runs found, not copied: (first word << 16 | words) each.
    .globl echocube_find_changed
    .type echocube_find_changed, @function
echocube_find_changed:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %esi
    movl 24(%esp), %edi
    movl 28(%esp), %ecx
    movl 32(%esp), %ebx
    xorl %ebp, %ebp
    cld
1:
    ECHOCUBE_NEXT_RUN 9f
    # The run's words in the low half, its first word (from the row's start) above.
    cmpl 36(%esp), %ebp
    jae 8f
    subl %edx, %eax
    shrl $2, %eax
    subl 20(%esp), %edx
    shll $14, %edx
    orl %edx, %eax
    movl %eax, (%ebx,%ebp,4)
    incl %ebp
    jmp 1b
8:
    incl %ebp
9:
    movl %ebp, %eax
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl

    # The runs copied, to video memory and then to the shadow.
    .globl echocube_copy_runs
    .type echocube_copy_runs, @function
echocube_copy_runs:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 28(%esp), %ebx
    xorl %ebp, %ebp
    xorl %eax, %eax
    cld
1:
    cmpl 32(%esp), %ebp
    jae 9f
    movl (%ebx,%ebp,4), %edx
    movzwl %dx, %ecx
    addl %ecx, %eax
    shrl $16, %edx
    shll $2, %edx
    movl 20(%esp), %esi
    addl %edx, %esi
    movl 24(%esp), %edi
    addl %edx, %edi
    pushl %ecx
    pushl %esi
    pushl %edi
    addl 48(%esp), %edi
    addr32 rep movsl
    popl %edi
    popl %esi
    popl %ecx
    addr32 rep movsl
    incl %ebp
    jmp 1b
9:
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl

    # The same rows copied whole, to video memory and to the shadow.
    .globl echocube_copy_rows_whole
    .type echocube_copy_rows_whole, @function
echocube_copy_rows_whole:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %edx
    movl 28(%esp), %ebp
    movl 36(%esp), %eax
    movl 40(%esp), %ebx
    cld
1:
    testl %ebx, %ebx
    jz 9f
    movl %edx, %esi
    movl %ebp, %edi
    addl 44(%esp), %edi
    movl %eax, %ecx
    addr32 rep movsl
    movl %edx, %esi
    movl %ebp, %edi
    movl %eax, %ecx
    addr32 rep movsl
    addl 24(%esp), %edx
    addl 32(%esp), %ebp
    decl %ebx
    jmp 1b
9:
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl

    .globl echocube_fill_changed
    .type echocube_fill_changed, @function
echocube_fill_changed:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %edi
    movl 24(%esp), %ecx
    movl 28(%esp), %eax
    movl 32(%esp), %ebx
    xorl %ebp, %ebp
    cld
1:
    testl %ecx, %ecx
    jz 9f
    addr32 repe scasl
    je 9f
    leal -4(%edi), %edx
2:
    addr32 repne scasl
    jne 5f
    testl %ecx, %ecx
    jz 4f
    addr32 scasl
    leal -1(%ecx), %ecx
    jne 2b
    leal -8(%edi), %esi
    jmp 6f
4:
    leal -4(%edi), %esi
    jmp 6f
5:
    movl %edi, %esi
6:
    pushl %edi
    pushl %ecx
    movl %esi, %ecx
    subl %edx, %ecx
    shrl $2, %ecx
    addl %ecx, %ebp
    movl %ecx, %esi
    movl %edx, %edi
    addr32 rep stosl
    movl %esi, %ecx
    leal (%edx,%ebx), %edi
    addr32 rep stosl
    popl %ecx
    popl %edi
    jmp 1b
9:
    movl %ebp, %eax
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl
)");

extern "C" {
// A fill's run bridges a single equal word and ends at two in a row, unlike the copy's four. With
// D a word that differs and E an equal one, D E D E E gives one run of three words, and the count
// returned is 3, the bridged word included.
std::uint32_t echocube_fill_changed(std::uint8_t* shadow, std::uint32_t words, std::uint32_t pattern,
                                    std::int32_t video_delta);
// Compares nothing and returns nothing, so the caller works out the byte count itself. The strides
// are in bytes but the row length is in words.
void echocube_copy_rows_whole(const std::uint8_t* source, std::uint32_t source_stride, std::uint8_t* shadow,
                              std::uint32_t shadow_stride, std::uint32_t words, std::uint32_t rows,
                              std::int32_t video_delta);
// Working storage of echocube_copy_changed_rows, whose scan and copy loops already occupy the
// general registers. They have C linkage so that the assembly can name them. Being shared statics,
// they allow one call at a time: a nested call, say from an interrupt, would overwrite the row
// count and strides of the outer one.
std::uint32_t echocube_rows_source_stride, echocube_rows_shadow_stride, echocube_rows_words, echocube_rows_left,
    echocube_rows_copied, echocube_rows_source, echocube_rows_shadow;
}

namespace echocube::dos {

namespace {

constexpr std::uint32_t ScreenBytes = machine::ScreenBytes;

// Bytes before the next 4-byte boundary of `offset`, within `count`.
std::uint32_t head_bytes(std::uint32_t offset, std::uint32_t count) {
    // Negating modulo 4 gives the distance up to the boundary: offset 5 gives 3 (to 8), offset 8
    // gives 0. The cap below keeps a short block from running past its end, so offset 5 with count
    // 2 gives 2, and count - head cannot wrap in the callers.
    const std::uint32_t head = (0u - offset) & 3u;
    return head < count ? head : count;
}

}  // namespace

// A guess that affects speed, not the picture: whichever answer it gives, the shadow and video
// memory end up holding the source's bytes. The caller has checked that the rows consist of whole
// words.
bool ScreenShadow::changed_whole(std::uint32_t offset, std::uint32_t stride, const std::uint8_t* source,
                                 std::uint32_t source_stride, std::uint32_t row_bytes, std::uint32_t rows) const {
    const std::uint32_t words = row_bytes / 4;
    for (std::uint32_t k = 0; k < Samples; ++k) {
        // Row and word advance together, so the samples lie on a diagonal. For 200 rows of 80
        // words they are row 0 word 0, row 25 word 10, and so on to row 175 word 70. In a block
        // with fewer than eight rows or words some indices repeat.
        const std::uint32_t row = rows * k / Samples, word = words * k / Samples;
        std::uint32_t new_word, old_word;
        std::memcpy(&new_word, source + row * source_stride + word * 4, 4);
        std::memcpy(&old_word, shadow_ + offset + row * stride + word * 4, 4);
        // One equal word is enough to send the block to the comparing path.
        if (new_word == old_word) return false;
    }
    return true;
}

// Keeps the pointers without copying what they point to, so the buffers must stay valid while the
// shadow is in use. Only the shadow is cleared here. Video memory must already be zero, because
// known_ is set at once: a pixel left non-zero there would be skipped wherever the source holds 0.
void ScreenShadow::attach(std::uint8_t* shadow, std::uint8_t* video, std::uint32_t* runs, std::uint32_t run_capacity) {
    shadow_ = shadow;
    video_ = video;
    runs_ = runs;
    run_capacity_ = run_capacity;
    prepared_ = nullptr;
    std::memset(shadow_, 0, ScreenBytes);
    known_ = true;
}

// The write recognises the prepared picture by its address alone, so the source's bytes must not
// change in between: a word altered outside the recorded runs would not be copied. With no run
// buffer or an unknown shadow this does nothing, and the write compares as usual.
void ScreenShadow::prepare(const std::uint8_t* source) {
    prepared_ = nullptr;
    if (!known_ || runs_ == nullptr) return;
    // The Screen is scanned as a single row of 16,000 words, so a run may cross from one screen
    // row into the next, and both its first word and its length fit in 16 bits.
    run_count_ = echocube_find_changed(source, shadow_, ScreenBytes / 4, runs_, run_capacity_);
    // A count of capacity + 1 means that the list is incomplete; prepared_ then stays null and the
    // write makes its own comparison.
    if (run_count_ <= run_capacity_) prepared_ = source;
}

// Handles one row at any alignment and returns the bytes stored in video memory. That count can
// exceed the bytes that changed, since a word is stored whole and equal words inside a run are
// stored with it.
std::uint32_t ScreenShadow::write_row(std::uint32_t offset, const std::uint8_t* source, std::uint32_t count) {
    std::uint8_t* const shadow = shadow_ + offset;
    std::uint8_t* const video = video_ + offset;
    // With an unknown shadow a match proves nothing about video memory, so the row goes to both
    // unconditionally. This does not set known_, as the rest of the Screen may still differ.
    if (!known_) {
        std::memcpy(video, source, count);
        std::memcpy(shadow, source, count);
        return count;
    }
    // Single bytes up to the first word boundary and after the last; the words between.
    std::uint32_t written = 0;
    const std::uint32_t head = head_bytes(offset, count);
    const std::uint32_t words = (count - head) / 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i == head && words > 0) {
            // With one row the strides play no part, hence the zeros. The last argument is the
            // distance from a shadow byte to its place in video memory, which lets the loop reach
            // both from one address.
            written += 4 * echocube_copy_changed_rows(source + head, 0, shadow + head, 0, words, 1,
                                                      static_cast<std::int32_t>(video - shadow));
            // The loop's own ++i supplies the missing 1. At offset 2 with 13 bytes, head is 2 and
            // words is 2: i goes from 2 to 9, then to 10, and the last three bytes are compared
            // singly.
            i += 4 * words - 1;
            continue;
        }
        if (shadow[i] != source[i]) {
            shadow[i] = source[i];
            video[i] = source[i];
            ++written;
        }
    }
    return written;
}

std::uint32_t ScreenShadow::write(std::uint32_t offset, std::uint32_t stride, const std::uint8_t* source,
                                  std::uint32_t source_stride, std::uint32_t row_bytes, std::uint32_t rows) {
    const std::uint8_t* const prepared = prepared_;
    // Cleared before any path is chosen, so the runs serve one write at most, whether or not it is
    // the one they were found for.
    prepared_ = nullptr;
    // True only for a block that covers the 64,000 bytes without gaps, such as 200 rows of 320 at
    // stride 320: 320 * 199 + 320. Testing rows > 0 first keeps rows - 1 from wrapping. The source
    // must be contiguous too, since prepare() read it that way.
    const bool whole_screen = offset == 0 && rows > 0 &&
                              (rows == 1 ? row_bytes : stride * (rows - 1) + row_bytes) == ScreenBytes &&
                              (rows == 1 || (stride == row_bytes && source_stride == row_bytes));
    if (prepared == source && whole_screen && known_) {
        return 4 * echocube_copy_runs(source, shadow_, runs_, run_count_, static_cast<std::int32_t>(video_ - shadow_));
    }
    std::uint32_t written = 0;
    // OR-ing the three values tests them at once: a low bit set in any of them leaves a remainder.
    // The source's stride is left out because the string moves accept an unaligned source.
    if (known_ && (offset | stride | row_bytes) % 4 == 0 &&
        changed_whole(offset, stride, source, source_stride, row_bytes, rows)) {
        echocube_copy_rows_whole(source, source_stride, shadow_ + offset, stride, row_bytes / 4, rows,
                                 static_cast<std::int32_t>(video_ - shadow_));
        written = rows * row_bytes;
    } else if (known_ && (offset | stride | row_bytes) % 4 == 0) {
        // Rows of whole words on word boundaries (all the show's): one call for the block.
        written = 4 * echocube_copy_changed_rows(source, source_stride, shadow_ + offset, stride, row_bytes / 4, rows,
                                                 static_cast<std::int32_t>(video_ - shadow_));
    } else {
        // Besides unaligned blocks, this takes every block written while the shadow is unknown,
        // aligned or not.
        for (std::uint32_t row = 0; row < rows; ++row) {
            written += write_row(offset + row * stride, source + row * source_stride, row_bytes);
        }
    }
    // A write of the whole Screen leaves it known, whatever came before.
    if (whole_screen) known_ = true;
    return written;
}

std::uint32_t ScreenShadow::fill(std::uint32_t offset, std::uint8_t value, std::uint32_t length) {
    // The fill may change the shadow, and runs found against its earlier contents would then miss
    // words.
    prepared_ = nullptr;
    std::uint8_t* const shadow = shadow_ + offset;
    std::uint8_t* const video = video_ + offset;
    const std::uint32_t pattern = value * 0x01010101u;
    // An unknown shadow forces a whole fill. A known one gets it only if the block is aligned and
    // the samples below all differ from the pattern; for the full Screen they are 2,000 words
    // apart.
    bool whole = !known_;
    if (known_ && (offset | length) % 4 == 0) {
        whole = true;
        for (std::uint32_t k = 0; k < Samples && whole; ++k) {
            std::uint32_t word;
            std::memcpy(&word, shadow + (length / 4 * k / Samples) * 4, 4);
            whole = word != pattern;
        }
    }
    if (whole) {
        std::memset(video, value, length);
        std::memset(shadow, value, length);
        // Two fills of half the Screen each would not do: only a single one covering it all makes
        // the shadow known.
        if (offset == 0 && length == ScreenBytes) known_ = true;
        return length;
    }
    std::uint32_t written = 0;
    const std::uint32_t head = head_bytes(offset, length);
    const std::uint32_t words = (length - head) / 4;
    // Walks the bytes as write_row does: single bytes up to the word boundary, one call for the
    // words, then the bytes left over.
    for (std::uint32_t i = 0; i < length; ++i) {
        if (i == head && words > 0) {
            written +=
                4 * echocube_fill_changed(shadow + head, words, pattern, static_cast<std::int32_t>(video - shadow));
            i += 4 * words - 1;
            continue;
        }
        if (shadow[i] != value) {
            shadow[i] = value;
            video[i] = value;
            ++written;
        }
    }
    return written;
}

}  // namespace echocube::dos
