#include "platform/arena.hpp"

#include <array>
#include <cstddef>

#include "machine/bus.hpp"
#include "platform/bytes.hpp"
#include "platform/end_program.hpp"

namespace echocube::platform {

namespace {

using machine::Registers;
using machine::Seg;
using machine::XmsFunction;

// The module's own bytes, as they lie in its segment: the descriptor table with its
// pointer, then the "$"-terminated messages.
struct ModuleImage {
    std::array<std::uint8_t, 640> bytes{};
    std::uint16_t size = 0;
    std::uint16_t descriptor_table = 0;
    std::uint16_t table_pointer = 0;
    std::uint16_t banner = 0;
    std::uint16_t old_processor = 0;
    std::uint16_t virtual_8086 = 0;
    std::uint16_t no_driver = 0;
    std::uint16_t not_enough = 0;
    std::uint16_t not_enough_digits = 0;  // the field's second space: the first digit
    std::uint16_t allocate_failed = 0;
    std::uint16_t lock_failed = 0;
    std::uint16_t bad_request = 0;
};

constexpr char NotEnoughText[] = "Not enough continuous XMS memory available,      kB of XMS is required.\r\n$";

// Where the comma of NotEnoughText lies: its digit field starts two bytes after it.
constexpr std::uint16_t comma_at(const char* text) {
    std::uint16_t at = 0;
    while (text[at] != ',') ++at;
    return at;
}

constexpr ModuleImage make_module_image() {
    ModuleImage image;
    std::uint16_t at = 0;
    // A message's bytes without the string's terminating zero: "$" ends it for DOS.
    auto put = [&]<std::size_t N>(const char(&text)[N]) {
        const std::uint16_t start = at;
        for (std::size_t i = 0; i + 1 < N; ++i) image.bytes[at++] = static_cast<std::uint8_t>(text[i]);
        return start;
    };
    // FlatDescriptorTable: the null descriptor, then selector 8: base 0, limit FFFFFh
    // in 4 KB pages (4 GB), present, privilege 0, writable data, accessed.
    image.descriptor_table = at;
    constexpr std::array<std::uint8_t, 16> table{0,    0,    0,    0,    0,    0,    0,    0,
                                                 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x93, 0xCF, 0x00};
    for (std::uint8_t b : table) image.bytes[at++] = b;
    // Its 6-byte pointer: limit 16, then the linear base, filled in at run time.
    image.table_pointer = at;
    image.bytes[at++] = 16;
    image.bytes[at++] = 0;
    at = static_cast<std::uint16_t>(at + 4);

    image.banner = put(BannerText);
    image.old_processor = put(OldProcessorText);
    image.virtual_8086 =
        put("Already in Virtual-86 mode!\r\n"
            "Please remove QEMM386, EMM386, NETROOM and similar V86 memory managers.\r\n$");
    image.no_driver =
        put("No XMS 2.0 memory manager found!\r\n"
            "Please install HIMEM.SYS or similar XMS 2.0 compatible memory manager.\r\n$");
    image.not_enough = put(NotEnoughText);
    image.not_enough_digits = static_cast<std::uint16_t>(image.not_enough + comma_at(NotEnoughText) + 2);
    // The failures after the size check, and a request outside what the digit field
    // and the zero fill allow.
    image.allocate_failed = put("The XMS memory block could not be allocated.\r\n$");
    image.lock_failed = put("The XMS memory block could not be locked.\r\n$");
    image.bad_request = put("The arena request must be 1 to 9999 kB.\r\n$");
    image.size = at;
    return image;
}

constexpr ModuleImage Module = make_module_image();

constexpr std::uint16_t FlatSelector = 8;
constexpr std::uint32_t ZeroFillStepBytes = 64;
constexpr std::array<Seg, 4> DataSegments{Seg::ds, Seg::es, Seg::fs, Seg::gs};

}  // namespace

FlatArena::FlatArena(machine::Bus& bus)
    : bus_(bus), module_segment_(bus.load_module(std::span(Module.bytes).first(Module.size))) {
    // DS is the module's data segment; FS stays 0, so that once the limits are flat a
    // 32-bit offset through FS is the linear address itself.
    bus_.load_segment(Seg::ds, module_segment_);
    bus_.load_segment(Seg::fs, 0);
}

std::uint16_t FlatArena::descriptor_table_offset() { return Module.descriptor_table; }

std::uint32_t FlatArena::arena_call(std::uint16_t function, std::uint16_t size_kb) {
    request_kb_ = size_kb;
    if ((function & 1) == ArenaShutdown) {
        arena_shutdown();
        return 0;
    }
    return arena_init();
}

bool FlatArena::xms(XmsFunction function, std::uint16_t dx, std::uint16_t& ax_out, std::uint16_t& bx_out,
                    std::uint16_t& dx_out) {
    Registers regs;
    regs.ax = static_cast<std::uint16_t>(static_cast<unsigned>(function) << 8);
    regs.dx = dx;
    bus_.far_call(driver_entry_segment_, driver_entry_offset_, regs);
    ax_out = regs.ax;
    bx_out = regs.bx;
    dx_out = regs.dx;
    return regs.ax != 0;
}

std::uint32_t FlatArena::arena_init() {
    std::uint16_t ax = 0, bx = 0, dx = 0;

    if (request_kb_ == 0 || request_kb_ > 9999) start_up_failure(Module.bad_request);

    // Processor: bits 12-15 stuck at 1 before the 286; bits 12-14 stuck at 0 on the 286.
    bus_.write_flags(0x0000);
    if ((bus_.read_flags() & 0xF000) == 0xF000) start_up_failure(Module.old_processor);
    bus_.write_flags(0x7000);
    if ((bus_.read_flags() & 0x7000) == 0) start_up_failure(Module.old_processor);

    // Mode: protection already enabled means a virtual-8086 memory manager runs us.
    if ((bus_.read_cr0() & 1) != 0) start_up_failure(Module.virtual_8086);

    // Driver: present, its entry point, and at least version 2.00.
    Registers regs;
    regs.ax = 0x4300;
    bus_.int2f(regs);
    if (regs.al() != 0x80) start_up_failure(Module.no_driver);
    regs.ax = 0x4310;
    bus_.int2f(regs);
    driver_entry_segment_ = regs.es;
    driver_entry_offset_ = regs.bx;
    xms(XmsFunction::version, 0, ax, bx, dx);
    if (ax < 0x0200) start_up_failure(Module.no_driver);

    // Size: the largest free block must hold the request.
    xms(XmsFunction::query_free, 0, ax, bx, dx);
    if (ax < request_kb_) {
        auto digits = bus_.data(Seg::ds, Module.not_enough_digits, 4);
        std::uint16_t value = request_kb_;
        for (int i = 3; i >= 0; --i) {
            digits[i] = static_cast<std::uint8_t>('0' + value % 10);
            value = static_cast<std::uint16_t>(value / 10);
        }
        start_up_failure(Module.not_enough);
    }

    xms(XmsFunction::local_enable_a20, 0, ax, bx, dx);  // its result is not consulted
    if (!xms(XmsFunction::allocate, request_kb_, ax, bx, dx)) {
        xms(XmsFunction::local_disable_a20, 0, ax, bx, dx);
        start_up_failure(Module.allocate_failed);
    }
    block_handle_ = dx;
    if (!xms(XmsFunction::lock, block_handle_, ax, bx, dx)) {
        xms(XmsFunction::free, block_handle_, ax, bx, dx);
        xms(XmsFunction::local_disable_a20, 0, ax, bx, dx);
        start_up_failure(Module.lock_failed);
    }
    block_address_ = (static_cast<std::uint32_t>(dx) << 16) | bx;
    held_ = true;

    enter_flat_mode();

    // Zero fill: request_kb * 16 steps of 64 bytes (sixteen 4-byte stores each).
    const std::uint32_t steps = static_cast<std::uint32_t>(request_kb_) * 16;
    for (std::uint32_t step = 0; step < steps; ++step) {
        auto block = bus_.data(Seg::fs, block_address_ + step * ZeroFillStepBytes, ZeroFillStepBytes);
        fill_bytes(block.data(), 0, block.size());
    }
    return block_address_;
}

void FlatArena::enter_flat_mode() {
    const std::uint16_t saved_ds = bus_.segment(Seg::ds);
    const std::uint16_t saved_es = bus_.segment(Seg::es);
    const std::uint16_t saved_fs = bus_.segment(Seg::fs);
    const std::uint16_t saved_gs = bus_.segment(Seg::gs);

    // The pointer's base: the table's linear address, code segment * 16 plus its position.
    const std::uint32_t table_linear = static_cast<std::uint32_t>(module_segment_) * 16 + Module.descriptor_table;
    auto base_field = bus_.data(Seg::ds, Module.table_pointer + 2u, 4);
    for (int i = 0; i < 4; ++i) base_field[i] = static_cast<std::uint8_t>(table_linear >> (8 * i));

    bus_.cli();
    bus_.load_gdtr(static_cast<std::uint32_t>(module_segment_) * 16 + Module.table_pointer);
    bus_.write_cr0(bus_.read_cr0() | 1);  // protected mode on (a short jump follows)
    for (Seg seg : DataSegments) bus_.load_segment(seg, FlatSelector);
    bus_.write_cr0(bus_.read_cr0() & ~1u);  // back to real mode (a short jump follows)
    bus_.sti();

    // Reloading in real mode restores the bases; the 4 GB limits stay.
    bus_.load_segment(Seg::gs, saved_gs);
    bus_.load_segment(Seg::fs, saved_fs);
    bus_.load_segment(Seg::es, saved_es);
    bus_.load_segment(Seg::ds, saved_ds);
}

void FlatArena::arena_shutdown() {
    std::uint16_t ax = 0, bx = 0, dx = 0;
    xms(XmsFunction::unlock, block_handle_, ax, bx, dx);
    xms(XmsFunction::free, block_handle_, ax, bx, dx);
    xms(XmsFunction::local_disable_a20, 0, ax, bx, dx);
    held_ = false;
}

void FlatArena::start_up_failure(std::uint16_t message_offset) {
    Registers regs;
    regs.ds = module_segment_;
    for (std::uint16_t text : std::array<std::uint16_t, 2>{Module.banner, message_offset}) {
        regs.ax = 0x0900;
        regs.dx = text;
        bus_.int21(regs);
    }
    end_program(bus_, machine::ExitCode::start_up_failed);
}

std::span<std::uint8_t> FlatArena::bytes(std::uint32_t offset, std::uint32_t length) {
    return bus_.data(Seg::fs, block_address_ + offset, length);
}

}  // namespace echocube::platform
