#include "dos/breaks.hpp"

#include "dos/dos.hpp"

extern "C" {
volatile std::uint8_t echocube_break_seen = 0;
volatile std::uint8_t echocube_critical_seen = 0;
volatile std::uint16_t echocube_critical_error = 0;
}

// Both run on DOS's stack with DS as DOS left it: their data is reached through CS,
// which is the program's own segment. INT 24h gets the error in DI's low byte; it
// answers in AL: 3 fails the call in progress.
asm(R"(
    .text
    .globl echocube_break_handler
    .type echocube_break_handler, @function
echocube_break_handler:
    movb $1, %cs:echocube_break_seen
    iretw

    .globl echocube_critical_handler
    .type echocube_critical_handler, @function
echocube_critical_handler:
    movw %di, %cs:echocube_critical_error
    movb $1, %cs:echocube_critical_seen
    movb $3, %al
    iretw
)");

namespace echocube::dos {

namespace {

constexpr std::uint8_t BreakVector = 0x23;
constexpr std::uint8_t CriticalErrorVector = 0x24;

bool installed = false;
std::uint32_t previous_break = 0, previous_critical = 0;

// A vector read and set in the interrupt table itself (0000:vector * 4), interrupts
// off, rather than through DOS: with BREAK=ON DOS looks for Ctrl+C at every call, and
// a call made to install the handler would hand a Ctrl+C already typed to the handler
// being replaced.
std::uint32_t table_vector(std::uint8_t vector) { return far_dword(0, static_cast<std::uint16_t>(vector * 4)); }

void set_table_vector(std::uint8_t vector, std::uint32_t far_address) {
    set_far_dword(0, static_cast<std::uint16_t>(vector * 4), far_address);
}

// The BIOS keyboard buffer (segment 40h): the offsets of its next key (1Ah) and of
// the place after its last (1Ch), and its own start (80h) and end (82h), all words
// within segment 40h. A key is a word: the character in the low byte, the scan code
// in the high one.
std::uint16_t last_head = 0, last_tail = 0;

std::uint16_t bios_word(std::uint16_t offset) { return far_word(0x40, offset); }

// True when Ctrl+C (character 03h) or Ctrl+Break (the word 0000h) waits in the buffer.
bool break_key_waiting() {
    const std::uint16_t head = bios_word(0x1A), tail = bios_word(0x1C);
    if (head == last_head && tail == last_tail) return false;
    last_head = head;
    last_tail = tail;
    std::uint16_t start = bios_word(0x80), end = bios_word(0x82);
    // A BIOS that keeps no such pointers (an XT's) has the buffer at 1Eh to 3Dh.
    if (start < 0x1E || end > 0x100 || end <= start || (end - start) % 2 != 0) start = 0x1E, end = 0x3E;
    for (std::uint16_t at = head, steps = 0; at != tail && steps < 64; ++steps) {
        const std::uint16_t key = bios_word(at);
        if (key == 0x0000 || (key & 0xFF) == 0x03) return true;
        at = static_cast<std::uint16_t>(at + 2);
        if (at >= end) at = start;
    }
    return false;
}

}  // namespace

void install_break_handlers() {
    if (installed) return;
    previous_break = table_vector(BreakVector);
    previous_critical = table_vector(CriticalErrorVector);
    set_table_vector(BreakVector, own_far(&echocube_break_handler));
    set_table_vector(CriticalErrorVector, own_far(&echocube_critical_handler));
    installed = true;
    add_exit_hook(&remove_break_handlers);
}

void remove_break_handlers() {
    if (!installed) return;
    set_table_vector(CriticalErrorVector, previous_critical);
    set_table_vector(BreakVector, previous_break);
    installed = false;
}

bool break_handlers_installed() { return installed; }

bool break_requested() {
    if (echocube_break_seen != 0) return true;
    if (break_key_waiting()) echocube_break_seen = 1;
    return echocube_break_seen != 0;
}

void clear_break() {
    echocube_break_seen = 0;
    last_head = last_tail = 0;
}

std::string_view critical_error_text() {
    if (echocube_critical_seen == 0) return {};
    switch (echocube_critical_error & 0xFF) {
        case 0x00: return "the disk is write-protected";
        case 0x02: return "the drive is not ready (no disk in it?)";
        case 0x0F: return "the disk was changed";
        case 0x09: return "the printer is out of paper";
        default: return "the disk or the drive failed (a critical error)";
    }
}

void clear_critical_error() { echocube_critical_seen = 0; }

}  // namespace echocube::dos
