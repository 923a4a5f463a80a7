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
//   echocube_copy_changed(source, shadow, words, video_delta) -> words copied
//   echocube_fill_changed(shadow, words, pattern, video_delta) -> words stored
asm(R"(
    .text
    .globl echocube_copy_changed
    .type echocube_copy_changed, @function
echocube_copy_changed:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %esi
    movl 24(%esp), %edi
    movl 28(%esp), %ecx
    movl 32(%esp), %ebx
    movl %edi, %ebp
    subl %esi, %ebp
    xorl %eax, %eax
    cld
1:
    testl %ecx, %ecx
    jz 9f
    addr32 repe cmpsl
    je 9f
    leal -4(%esi), %edx
2:
    addr32 repne cmpsl
    jne 5f
    testl %ecx, %ecx
    jz 4f
    addr32 cmpsl
    leal -1(%ecx), %ecx
    jne 2b
    leal -8(%esi), %edi
    jmp 6f
4:
    leal -4(%esi), %edi
    jmp 6f
5:
    movl %esi, %edi
6:
    pushl %esi
    pushl %ecx
    movl %edi, %ecx
    subl %edx, %ecx
    shrl $2, %ecx
    addl %ecx, %eax
    pushl %ecx
    movl %edx, %esi
    leal (%edx,%ebp), %edi
    addr32 rep movsl
    popl %ecx
    movl %edx, %esi
    leal (%edx,%ebp), %edi
    addl %ebx, %edi
    addr32 rep movsl
    popl %ecx
    popl %esi
    leal (%esi,%ebp), %edi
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

extern "C" std::uint32_t echocube_fill_changed(std::uint8_t* shadow, std::uint32_t words, std::uint32_t pattern,
                                               std::int32_t video_delta);

namespace echocube::dos {

namespace {

constexpr std::uint32_t ScreenBytes = machine::ScreenBytes;

// Bytes before the next 4-byte boundary of `offset`, within `count`.
std::uint32_t head_bytes(std::uint32_t offset, std::uint32_t count) {
    const std::uint32_t head = (0u - offset) & 3u;
    return head < count ? head : count;
}

}  // namespace

void ScreenShadow::attach(std::uint8_t* shadow, std::uint8_t* video) {
    shadow_ = shadow;
    video_ = video;
    std::memset(shadow_, 0, ScreenBytes);
    known_ = true;
}

std::uint32_t ScreenShadow::write_row(std::uint32_t offset, const std::uint8_t* source, std::uint32_t count) {
    std::uint8_t* const shadow = shadow_ + offset;
    std::uint8_t* const video = video_ + offset;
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
            written += 4 * echocube_copy_changed(source + head, shadow + head, words,
                                                 static_cast<std::int32_t>(video - shadow));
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
    std::uint32_t written = 0;
    for (std::uint32_t row = 0; row < rows; ++row) {
        written += write_row(offset + row * stride, source + row * source_stride, row_bytes);
    }
    // A write of the whole Screen leaves it known, whatever came before.
    if (offset == 0 && rows > 0 && (rows == 1 ? row_bytes : stride * (rows - 1) + row_bytes) == ScreenBytes &&
        (rows == 1 || stride == row_bytes)) {
        known_ = true;
    }
    return written;
}

std::uint32_t ScreenShadow::fill(std::uint32_t offset, std::uint8_t value, std::uint32_t length) {
    std::uint8_t* const shadow = shadow_ + offset;
    std::uint8_t* const video = video_ + offset;
    if (!known_) {
        std::memset(video, value, length);
        std::memset(shadow, value, length);
        if (offset == 0 && length == ScreenBytes) known_ = true;
        return length;
    }
    std::uint32_t written = 0;
    const std::uint32_t head = head_bytes(offset, length);
    const std::uint32_t words = (length - head) / 4;
    for (std::uint32_t i = 0; i < length; ++i) {
        if (i == head && words > 0) {
            written += 4 * echocube_fill_changed(shadow + head, words, value * 0x01010101u,
                                                 static_cast<std::int32_t>(video - shadow));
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
