#include "dos/pace.hpp"

#include <string_view>

#include "dos/breaks.hpp"
#include "dos/dos.hpp"
#include "dos/dos_bus.hpp"
#include "dos/ports.hpp"
#include "machine/bus.hpp"
#include "show/schedule.hpp"

namespace echocube::dos {

namespace {

// Mode register values: channel 0, low byte then high byte, binary, mode 2 or 3.
constexpr std::uint8_t TimerRateGenerator = 0x34;
constexpr std::uint8_t TimerSquareWave = 0x36;
constexpr std::uint8_t TimerLatch0 = 0x00;

// One refresh in timer counts: 1,193,182 / (25,175,000 / (800 x 449)) = 17,024.5.
constexpr std::uint32_t RefreshCountsTimes2 = 34049;
// The waits from the still picture's present to the first title frame's: the rest of
// the title picture stage's and the frame's own.
constexpr std::uint32_t StillWaits = show::stage_span(show::Stage::title_picture).refreshes;

// Frames of the window stages that the report splits off: phase 1, phases 6 and 7.
constexpr std::uint32_t Phase1Frames = show::ApproachFrames;
constexpr std::uint32_t LitPhases6And7Frames = show::LitFrames + show::MosaicFrames;

// A count of 0 is 65,536: the BIOS's 18.2 Hz in either mode.
void set_timer_mode(std::uint8_t mode) {
    asm volatile(
        "pushfw\n\t"
        "cli\n\t"
        "outb %%al, %[mode]\n\t"
        "xorb %%al, %%al\n\t"
        "outb %%al, %[data]\n\t"
        "outb %%al, %[data]\n\t"
        "popfw"
        : "+a"(mode)
        : [mode] "i"(PortTimerMode), [data] "i"(PortTimer0)
        : "memory", "cc");
}

void restore_timer() { set_timer_mode(TimerSquareWave); }

// The time in timer counts: BIOS ticks times 65,536 plus the counts of this tick. A
// tick whose interrupt is pending (its count just wrapped, interrupts were off) is
// counted as come; one whose count has wrapped a moment before its interrupt is even
// requested (as an emulator may have it) is counted by the clock never going back.
std::uint32_t last_time = 0;

std::uint32_t timer_now() {
    std::uint16_t count;
    std::uint32_t ticks;
    std::uint8_t requests;
    asm volatile(
        "pushfw\n\t"
        "cli\n\t"
        "movb %[latch], %%al\n\t"
        "outb %%al, %[mode]\n\t"
        "inb %[data], %%al\n\t"
        "movb %%al, %%cl\n\t"
        "inb %[data], %%al\n\t"
        "movb %%al, %%ch\n\t"
        "pushw %%gs\n\t"
        "movw $0x40, %%dx\n\t"
        "movw %%dx, %%gs\n\t"
        "movl %%gs:0x6c, %%edx\n\t"
        "popw %%gs\n\t"
        "movb %[irr], %%al\n\t"
        "outb %%al, %[pic]\n\t"
        "inb %[pic], %%al\n\t"
        "popfw"
        : "=c"(count), "=d"(ticks), "=a"(requests)
        : [latch] "i"(TimerLatch0), [mode] "i"(PortTimerMode), [data] "i"(PortTimer0), [irr] "i"(PicReadIrr),
          [pic] "i"(PortPicCommand)
        : "memory", "cc");
    const auto within = static_cast<std::uint16_t>(0u - count);  // counts since the tick began
    if ((requests & 1) != 0 && within < 0x8000) ++ticks;
    std::uint32_t now = (ticks << 16) + within;
    if (now < last_time && last_time - now < 0x10000) now += 0x10000;
    last_time = now;
    return now;
}

void write_number(std::uint32_t value, int width) {
    std::array<char, 10> digits{};
    const std::size_t length = format_decimal(value, digits.data());
    for (int pad = width - static_cast<int>(length); pad > 0; --pad) write_text(" ");
    write_text({digits.data(), length});
}

// Timer counts as milliseconds with two decimals, in a field of `width`.
void write_milliseconds(std::uint32_t counts, int width) {
    const std::uint32_t hundredths =
        static_cast<std::uint32_t>((static_cast<std::uint64_t>(counts) * 100 + TimerHz / 2000) / (TimerHz / 1000));
    write_number(hundredths / 100, width - 3);
    write_text(".");
    write_number(hundredths / 10 % 10, 1);
    write_number(hundredths % 10, 1);
}

constexpr std::array<std::string_view, 5> StageNames{"title frames", "phase 1     ", "phases 2-5  ", "phases 6-7  ",
                                                     "phase 8     "};

}  // namespace

void PaceLog::start() {
    set_timer_mode(TimerRateGenerator);
    add_exit_hook(&restore_timer);
}

PaceLog::Stage PaceLog::stage() const {
    if (marks_ == 2) return presents_in_mark_ < Phase1Frames ? phase_1 : phases_2_to_5;
    if (marks_ >= 3) return presents_in_mark_ < LitPhases6And7Frames ? phases_6_and_7 : phase_8;
    return title;
}

void PaceLog::status_read(std::uint8_t status) {
    status_read_since_screen_ = true;
    mark_made_ = false;
    if (!first_read_pending_) return;
    first_read_pending_ = false;
    pending_work_ = timer_now() - last_present_;
    pending_late_ = (status & machine::StatusRetrace) != 0;
}

void PaceLog::screen_access(Access access, std::uint32_t offset, std::uint32_t video_bytes) {
    if (!status_read_since_screen_) {
        // The rest of a present (the mosaic's bands), or a stage's mark: one a burst.
        if ((access != Access::write || offset == 0) && !mark_made_) {
            mark_made_ = true;
            ++marks_;
            presents_in_mark_ = 0;
        }
        return;
    }
    status_read_since_screen_ = false;
    const std::uint32_t now = timer_now();
    if (have_present_) {
        const std::uint32_t refreshes = ((now - last_present_) * 2 + RefreshCountsTimes2 / 2) / RefreshCountsTimes2;
        StageFigures& figures = stages_[stage()];
        ++figures.frames;
        const std::uint32_t waits = previous_was_still_ ? StillWaits : 1;
        if (refreshes > waits) figures.lost += refreshes - waits;
        if (pending_late_) ++figures.late;
        const std::uint32_t bytes = video_bytes - bytes_at_present_;
        figures.bytes_sum += bytes;
        if (bytes > figures.bytes_max) figures.bytes_max = bytes;
        if (previous_was_still_) {
            still_refreshes_ = refreshes;
        } else {
            figures.work_sum += pending_work_;
            if (pending_work_ > figures.work_max) figures.work_max = pending_work_;
            // Bytes at B MB/s in timer counts: bytes * TimerHz / (B * 1,000,000).
            const auto bus = [&](std::uint32_t megabytes) {
                return pending_work_ + static_cast<std::uint32_t>(static_cast<std::uint64_t>(bytes) * TimerHz /
                                                                  (megabytes * 1'000'000u));
            };
            const std::uint32_t bus4 = bus(4), bus8 = bus(8);
            figures.bus4_sum += bus4;
            figures.bus8_sum += bus8;
            if (bus4 > figures.bus4_max) figures.bus4_max = bus4;
            if (bus8 > figures.bus8_max) figures.bus8_max = bus8;
        }
    }
    bytes_at_present_ = video_bytes;
    previous_was_still_ = marks_ == 0;
    have_present_ = true;
    last_present_ = now;
    first_read_pending_ = true;
    ++presents_in_mark_;
}

void PaceLog::report() const {
    write_text("pace: refreshes from the still picture to the first title frame: ");
    write_number(still_refreshes_, 1);
    write_text(" (326 waits)\r\npace: stage        frames  lost  late  work mean ms  work max ms\r\n");
    StageFigures all;
    for (std::size_t s = 0; s < stage_count; ++s) {
        const StageFigures& figures = stages_[s];
        write_text("pace: ");
        write_text(StageNames[s]);
        write_number(figures.frames, 7);
        write_number(figures.lost, 6);
        write_number(figures.late, 6);
        const std::uint32_t timed = s == title && figures.frames > 0 ? figures.frames - 1 : figures.frames;
        write_milliseconds(timed == 0 ? 0 : figures.work_sum / timed, 14);
        write_milliseconds(figures.work_max, 13);
        write_text("\r\n");
        all.frames += figures.frames;
        all.lost += figures.lost;
        all.late += figures.late;
    }
    write_text("pace: all frames  ");
    write_number(all.frames, 7);
    write_number(all.lost, 6);
    write_number(all.late, 6);
    write_text("\r\n");
    write_text("pace: video memory written a frame, and the work with those bytes at 4 and 8 MB/s\r\n");
    write_text("pace: stage        bytes mean    max  work+4MB/s mean   max  work+8MB/s mean   max\r\n");
    for (std::size_t s = 0; s < stage_count; ++s) {
        const StageFigures& figures = stages_[s];
        const std::uint32_t timed = s == title && figures.frames > 0 ? figures.frames - 1 : figures.frames;
        write_text("pace: ");
        write_text(StageNames[s]);
        write_number(figures.frames == 0 ? 0 : static_cast<std::uint32_t>(figures.bytes_sum / figures.frames), 11);
        write_number(figures.bytes_max, 7);
        write_milliseconds(timed == 0 ? 0 : figures.bus4_sum / timed, 17);
        write_milliseconds(figures.bus4_max, 6);
        write_milliseconds(timed == 0 ? 0 : figures.bus8_sum / timed, 17);
        write_milliseconds(figures.bus8_max, 6);
        write_text("\r\n");
    }
}

std::uint8_t ShowBus::in(std::uint16_t port) {
    const std::uint8_t value = DosBus::in(port);
    if (pace_ != nullptr && port == machine::PortInputStatus1) pace_->status_read(value);
    return value;
}

std::span<std::uint8_t> ShowBus::data(machine::Seg seg, std::uint32_t offset, std::uint32_t length) {
    if (pace_ != nullptr && seg == machine::Seg::es) {
        pace_->screen_access(PaceLog::Access::pointer, offset, video_bytes_written());
    }
    return DosBus::data(seg, offset, length);
}

void ShowBus::write(machine::Seg seg, std::uint32_t offset, std::uint32_t stride, const std::uint8_t* source,
                    std::uint32_t source_stride, std::uint32_t row_bytes, std::uint32_t rows) {
    if (pace_ != nullptr && seg == machine::Seg::es) {
        pace_->screen_access(PaceLog::Access::write, offset, video_bytes_written());
    }
    DosBus::write(seg, offset, stride, source, source_stride, row_bytes, rows);
}

void ShowBus::fill(machine::Seg seg, std::uint32_t offset, std::uint8_t value, std::uint32_t length) {
    if (pace_ != nullptr && seg == machine::Seg::es) {
        pace_->screen_access(PaceLog::Access::fill, offset, video_bytes_written());
    }
    DosBus::fill(seg, offset, value, length);
}

void ShowBus::end_program(std::uint8_t exit_code) {
    // The keys pressed during the show go before the report is written, so that a
    // Ctrl+C among them cannot break into it.
    if (show_started()) empty_keyboard_buffer();
    if (pace_ != nullptr && exit_code == 0) {
        pace_->report();
        if (output_failed()) {
            // The report went to a file that could not take it: said on the console.
            const std::string_view critical = critical_error_text();
            write_error("echocube: the pace report could not be written: ");
            write_error(critical.empty() ? std::string_view("the disk is full") : critical);
            write_error("\r\n");
            exit_code = static_cast<std::uint8_t>(machine::ExitCode::host_failed);
        }
    }
    DosBus::end_program(exit_code);
}

}  // namespace echocube::dos
