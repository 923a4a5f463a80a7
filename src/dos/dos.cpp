#include "dos/dos.hpp"

#include <cstddef>

namespace echocube::dos {

using machine::Registers;

// The interrupt stubs. Each is an ordinary 32-bit near function of the compiler's
// 16-bit code: it takes a Registers* on the stack, loads the registers (DS last),
// makes the call and stores the results back; it returns the flags as the call left
// them (bit 0: the carry that DOS sets on a failure). After the call only SS is known
// to be the program's, so the frame is found again from ESP (a BIOS may change BP)
// and the program's DS is taken back from the stack. The layout of Registers is fixed by the
// offsets below and checked by the static_asserts after them.
asm(R"(
    .text
    .macro ECHOCUBE_REGISTERS_IN
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw %ds
    pushw %es
    movl 8(%ebp), %ebx
    movw 0(%ebx), %ax
    movw 4(%ebx), %cx
    movw 6(%ebx), %dx
    movw 8(%ebx), %si
    movw 10(%ebx), %di
    movw 14(%ebx), %es
    pushw 12(%ebx)
    movw 2(%ebx), %bx
    popw %ds
    .endm

    .macro ECHOCUBE_REGISTERS_OUT
    pushfw
    leal 18(%esp), %ebp
    pushw %bx
    pushw %ds
    movw -14(%ebp), %ds
    movl 8(%ebp), %ebx
    movw %ax, 0(%ebx)
    popw 12(%ebx)
    popw 2(%ebx)
    movw %cx, 4(%ebx)
    movw %dx, 6(%ebx)
    movw %si, 8(%ebx)
    movw %di, 10(%ebx)
    movw %es, 14(%ebx)
    popw %ax
    movzwl %ax, %eax
    popw %es
    popw %ds
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl
    .endm

    .globl echocube_int10
    .type echocube_int10, @function
echocube_int10:
    ECHOCUBE_REGISTERS_IN
    int $0x10
    ECHOCUBE_REGISTERS_OUT

    .globl echocube_int16
    .type echocube_int16, @function
echocube_int16:
    ECHOCUBE_REGISTERS_IN
    int $0x16
    ECHOCUBE_REGISTERS_OUT

    .globl echocube_int21
    .type echocube_int21, @function
echocube_int21:
    ECHOCUBE_REGISTERS_IN
    int $0x21
    ECHOCUBE_REGISTERS_OUT

    .globl echocube_int2f
    .type echocube_int2f, @function
echocube_int2f:
    ECHOCUBE_REGISTERS_IN
    int $0x2f
    ECHOCUBE_REGISTERS_OUT

    # The second argument is the far address as one 32-bit value, offset in the low
    # half: on the stack it is the m16:16 operand of the far call, reached through SS.
    .globl echocube_far_call
    .type echocube_far_call, @function
echocube_far_call:
    ECHOCUBE_REGISTERS_IN
    lcallw *%ss:12(%ebp)
    ECHOCUBE_REGISTERS_OUT
)");

static_assert(offsetof(Registers, ax) == 0 && offsetof(Registers, bx) == 2 && offsetof(Registers, cx) == 4 &&
              offsetof(Registers, dx) == 6 && offsetof(Registers, si) == 8 && offsetof(Registers, di) == 10 &&
              offsetof(Registers, ds) == 12 && offsetof(Registers, es) == 14);

extern "C" std::uint16_t echocube_int10(Registers* regs);
extern "C" std::uint16_t echocube_int16(Registers* regs);
extern "C" std::uint16_t echocube_int21(Registers* regs);
extern "C" std::uint16_t echocube_int2f(Registers* regs);
extern "C" std::uint16_t echocube_far_call(Registers* regs, std::uint32_t far_address);

std::uint16_t own_segment() {
    std::uint16_t segment;
    asm("movw %%ds, %0" : "=r"(segment));
    return segment;
}

std::uint32_t own_base() { return static_cast<std::uint32_t>(own_segment()) * 16; }

std::uint8_t* linear_pointer(std::uint32_t linear) {
    return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(linear - own_base()));
}

std::uint16_t segment_of(const void* paragraph_aligned) {
    const auto offset = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(paragraph_aligned));
    return static_cast<std::uint16_t>(own_segment() + (offset >> 4));
}

std::uint16_t int10(Registers& regs) { return echocube_int10(&regs); }
std::uint16_t int16(Registers& regs) { return echocube_int16(&regs); }
std::uint16_t int21(Registers& regs) { return echocube_int21(&regs); }
std::uint16_t int2f(Registers& regs) { return echocube_int2f(&regs); }

std::uint16_t far_call(std::uint16_t segment, std::uint16_t offset, Registers& regs) {
    return echocube_far_call(&regs, (static_cast<std::uint32_t>(segment) << 16) | offset);
}

namespace {

constexpr std::uint16_t CarryFlag = 0x0001;

// The exit hooks: a few fixed slots, since nothing is allocated.
constexpr std::size_t ExitHookSlots = 8;
void (*exit_hooks[ExitHookSlots])() = {};
std::size_t exit_hook_count = 0;

std::uint16_t offset_of(const void* pointer) {
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

}  // namespace

namespace {

bool output_lost = false;

bool write_handle(std::uint16_t handle, std::string_view text) {
    Registers regs;
    regs.ax = 0x4000;
    regs.bx = handle;
    regs.cx = static_cast<std::uint16_t>(text.size());
    regs.dx = offset_of(text.data());
    regs.ds = own_segment();
    regs.es = own_segment();
    const std::uint16_t flags = int21(regs);
    return (flags & CarryFlag) == 0 && regs.ax == text.size();
}

}  // namespace

void write_text(std::string_view text) {
    if (!write_handle(1, text)) output_lost = true;
}

bool output_failed() { return output_lost; }

void write_error(std::string_view text) { write_handle(2, text); }

std::size_t format_decimal(std::uint32_t value, char* out) {
    char reversed[10];
    std::size_t length = 0;
    do {
        reversed[length++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < length; ++i) out[i] = reversed[length - 1 - i];
    return length;
}

void add_exit_hook(void (*hook)()) {
    if (exit_hook_count == ExitHookSlots) fatal("echocube: too many exit hooks\r\n");
    exit_hooks[exit_hook_count++] = hook;
}

void run_exit_hooks() {
    // Each hook runs once, even if one of them ends the program again.
    while (exit_hook_count > 0) exit_hooks[--exit_hook_count]();
}

void exit(std::uint8_t exit_code) {
    // Whatever way the program got here: interrupts on, string moves upwards.
    asm volatile("sti\n\tcld" : : : "memory");
    run_exit_hooks();
    Registers regs;
    regs.ax = static_cast<std::uint16_t>(0x4C00 | exit_code);
    regs.ds = own_segment();
    regs.es = own_segment();
    int21(regs);
    __builtin_unreachable();
}

void fatal(std::string_view message) {
    asm volatile("sti\n\tcld" : : : "memory");
    run_exit_hooks();
    write_text(message);
    exit(machine::ExitCode::host_failed);
}

std::string_view command_tail() {
    // PSP offset 80h: the length, then the text, ended by CR. The PSP is at offset 0,
    // which the compiler takes for a null pointer unless it cannot see the value.
    const char* psp;
    asm("xorl %0, %0" : "=r"(psp));
    const auto length = static_cast<std::uint8_t>(psp[0x80]);
    return {psp + 0x81, length <= 126 ? length : 126u};
}

std::uint8_t far_byte(std::uint16_t segment, std::uint16_t offset) {
    std::uint8_t value;
    asm volatile(
        "pushw %%gs\n\t"
        "movw %%dx, %%gs\n\t"
        "movb %%gs:(%%bx), %%al\n\t"
        "popw %%gs"
        : "=a"(value)
        : "d"(segment), "b"(offset)
        : "memory");
    return value;
}

std::uint16_t far_word(std::uint16_t segment, std::uint16_t offset) {
    std::uint16_t value;
    asm volatile(
        "pushw %%gs\n\t"
        "movw %%dx, %%gs\n\t"
        "movw %%gs:(%%bx), %%ax\n\t"
        "popw %%gs"
        : "=a"(value)
        : "d"(segment), "b"(offset)
        : "memory");
    return value;
}

std::uint32_t far_dword(std::uint16_t segment, std::uint16_t offset) {
    std::uint32_t value;
    asm volatile(
        "pushw %%gs\n\t"
        "movw %%dx, %%gs\n\t"
        "movl %%gs:(%%bx), %%eax\n\t"
        "popw %%gs"
        : "=a"(value)
        : "d"(segment), "b"(offset)
        : "memory");
    return value;
}

void set_far_dword(std::uint16_t segment, std::uint16_t offset, std::uint32_t value) {
    asm volatile(
        "pushfw\n\t"
        "cli\n\t"
        "pushw %%gs\n\t"
        "movw %%dx, %%gs\n\t"
        "movl %%eax, %%gs:(%%bx)\n\t"
        "popw %%gs\n\t"
        "popfw"
        :
        : "a"(value), "d"(segment), "b"(offset)
        : "memory");
}

std::uint32_t xms_entry() {
    Registers regs;
    regs.ax = 0x4300;  // is an XMS driver installed?
    regs.ds = own_segment();
    regs.es = own_segment();
    int2f(regs);
    if (regs.al() != 0x80) return 0;
    regs.ax = 0x4310;  // its entry point, in ES:BX
    int2f(regs);
    return (static_cast<std::uint32_t>(regs.es) << 16) | regs.bx;
}

std::uint16_t xms_call(std::uint32_t entry, std::uint8_t function, std::uint16_t dx, Registers& regs) {
    regs = Registers{};
    regs.ax = static_cast<std::uint16_t>(function << 8);
    regs.dx = dx;
    regs.ds = own_segment();
    regs.es = own_segment();
    far_call(static_cast<std::uint16_t>(entry >> 16), static_cast<std::uint16_t>(entry), regs);
    return regs.ax;
}

namespace {

// The environment's segment, from PSP offset 2Ch (the PSP is at offset 0; see
// command_tail), and where its strings end: the empty string after the last.
std::uint16_t environment_segment() {
    const std::uint8_t* psp;
    asm("xorl %0, %0" : "=r"(psp));
    return static_cast<std::uint16_t>(psp[0x2C] | (psp[0x2D] << 8));
}

// Environment strings are "NAME=value", each ended by 0, the last followed by a 0 of
// its own; a string longer than 32 KB means there is no environment worth reading.
constexpr std::uint16_t EnvironmentLimit = 0x8000;

}  // namespace

bool environment_value(std::string_view name, char* out, std::size_t size) {
    const std::uint16_t segment = environment_segment();
    if (segment == 0 || size == 0) return false;
    std::uint16_t at = 0;
    while (at < EnvironmentLimit && far_byte(segment, at) != 0) {
        // Does this string start with NAME=?
        std::size_t k = 0;
        while (k < name.size() && far_byte(segment, static_cast<std::uint16_t>(at + k)) == name[k]) ++k;
        const bool match = k == name.size() && far_byte(segment, static_cast<std::uint16_t>(at + k)) == '=';
        std::uint16_t end = at;
        while (end < EnvironmentLimit && far_byte(segment, end) != 0) ++end;
        if (match) {
            std::size_t length = 0;
            for (std::uint16_t i = static_cast<std::uint16_t>(at + k + 1); i < end && length + 1 < size; ++i) {
                out[length++] = static_cast<char>(far_byte(segment, i));
            }
            out[length] = 0;
            return true;
        }
        at = static_cast<std::uint16_t>(end + 1);
    }
    return false;
}

bool program_path(char* out, std::size_t size) {
    const std::uint16_t segment = environment_segment();
    if (segment == 0 || size == 0) return false;
    std::uint16_t at = 0;
    while (at < EnvironmentLimit && far_byte(segment, at) != 0) {
        while (at < EnvironmentLimit && far_byte(segment, at) != 0) ++at;
        ++at;
    }
    // The double zero, then a word (the count of strings that follow, 1), then the path.
    at = static_cast<std::uint16_t>(at + 1);
    if (at >= EnvironmentLimit || far_byte(segment, at) == 0) return false;
    at = static_cast<std::uint16_t>(at + 2);
    std::size_t length = 0;
    for (; at < EnvironmentLimit && far_byte(segment, at) != 0; ++at) {
        if (length + 1 >= size) return false;
        out[length++] = static_cast<char>(far_byte(segment, at));
    }
    out[length] = 0;
    return length > 0;
}

namespace {

// INT 21h function `ax` on the ASCIIZ name at `name` (CX = 0: normal attributes where
// the function takes any): create (3Ch), open (3Dh), create a new file of a unique
// name (5Ah). The handle comes back in `handle`.
bool name_call(std::uint16_t ax, const char* name, std::uint16_t& handle) {
    Registers regs;
    regs.ax = ax;
    regs.cx = 0;  // normal attributes
    regs.dx = offset_of(name);
    regs.ds = own_segment();
    regs.es = own_segment();
    const std::uint16_t flags = echocube_int21(&regs);
    handle = regs.ax;
    return (flags & CarryFlag) == 0;
}

}  // namespace

bool create_file(const char* name, std::uint16_t& handle) { return name_call(0x3C00, name, handle); }

bool write_file(std::uint16_t handle, std::uint16_t segment, std::uint16_t offset, std::uint16_t count) {
    Registers regs;
    regs.ax = 0x4000;
    regs.bx = handle;
    regs.cx = count;
    regs.dx = offset;
    regs.ds = segment;
    regs.es = own_segment();
    const std::uint16_t flags = echocube_int21(&regs);
    return (flags & CarryFlag) == 0 && regs.ax == count;
}

void close_file(std::uint16_t handle) {
    Registers regs;
    regs.ax = 0x3E00;
    regs.bx = handle;
    regs.ds = own_segment();
    regs.es = own_segment();
    int21(regs);
}

void empty_keyboard_buffer() {
    // INT 16h AH=01h sets ZF when the buffer is empty, AH=00h takes a key; the BIOS
    // buffer holds 15 keys, so a few more tries than that are enough.
    constexpr std::uint16_t ZeroFlag = 0x0040;
    for (int key = 0; key < 32; ++key) {
        Registers regs;
        regs.ax = 0x0100;
        if ((int16(regs) & ZeroFlag) != 0) return;
        regs.ax = 0x0000;
        int16(regs);
    }
}

std::uint32_t bios_ticks() { return far_dword(0x40, 0x6C); }

bool delete_file(const char* name, std::uint16_t& error) {
    Registers regs;
    regs.ax = 0x4100;
    regs.dx = offset_of(name);
    regs.ds = own_segment();
    regs.es = own_segment();
    const std::uint16_t flags = echocube_int21(&regs);
    error = regs.ax;
    return (flags & CarryFlag) == 0;
}

bool open_file(const char* name, std::uint16_t& handle) { return name_call(0x3D00, name, handle); }  // read only

bool rename_file(const char* from, const char* to, std::uint16_t& error) {
    Registers regs;
    regs.ax = 0x5600;
    regs.dx = offset_of(from);
    regs.di = offset_of(to);
    regs.ds = own_segment();
    regs.es = own_segment();
    const std::uint16_t flags = echocube_int21(&regs);
    error = regs.ax;
    return (flags & CarryFlag) == 0;
}

bool is_device(std::uint16_t handle) {
    constexpr std::uint16_t CharacterDevice = 0x0080;  // IOCTL 00h: DX bit 7
    Registers regs;
    regs.ax = 0x4400;
    regs.bx = handle;
    regs.ds = own_segment();
    regs.es = own_segment();
    const std::uint16_t flags = echocube_int21(&regs);
    return (flags & CarryFlag) == 0 && (regs.dx & CharacterDevice) != 0;
}

bool create_temporary_file(char* path, std::uint16_t& handle) { return name_call(0x5A00, path, handle); }

std::uint32_t interrupt_vector(std::uint8_t vector) {
    Registers regs;
    regs.ax = static_cast<std::uint16_t>(0x3500 | vector);
    regs.ds = own_segment();
    regs.es = own_segment();
    int21(regs);
    return (static_cast<std::uint32_t>(regs.es) << 16) | regs.bx;
}

void set_interrupt_vector(std::uint8_t vector, std::uint32_t far_address) {
    Registers regs;
    regs.ax = static_cast<std::uint16_t>(0x2500 | vector);
    regs.dx = static_cast<std::uint16_t>(far_address);
    regs.ds = static_cast<std::uint16_t>(far_address >> 16);
    regs.es = own_segment();
    int21(regs);
}

std::uint32_t own_far(void (*routine)()) {
    return (static_cast<std::uint32_t>(own_segment()) << 16) |
           static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(routine));
}

}  // namespace echocube::dos
