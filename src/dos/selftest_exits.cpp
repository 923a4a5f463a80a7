// DOSTEST: the ways out. The program's own INT 23h and INT 24h handlers (breaks.hpp)
// called as DOS calls them, and Ctrl+C and Ctrl+Break found in the BIOS keyboard
// buffer; then the show and the recorder (ECHOCUBE.EXE and ECHOREC.EXE, beside
// DOSTEST.EXE) run as children of the self-test: stopped by a Ctrl+C or a Ctrl+Break
// waiting in the keyboard buffer, or ended at the start for want of XMS memory for the
// show's state, each must end as it says and leave the machine as it found it: the
// interrupt vectors it takes over, the XMS memory free, the A20 line, text mode, the
// keyboard buffer empty and, for the recorder, no file behind.
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "dos/breaks.hpp"
#include "dos/dos.hpp"
#include "dos/selftest.hpp"
#include "machine/registers.hpp"

// EXEC (INT 21h 4B00h) of the program named at DS:DX with the parameter block at
// ES:BX. DOS may change every register but CS and IP: all of them are kept on the
// stack, and SS:ESP in the code segment, which is ours whatever DOS left in the
// others. Returns DOS's error code with bit 16 set when the call failed, else 0.
extern "C" {
std::uint16_t echocube_exec_ss = 0;
std::uint32_t echocube_exec_esp = 0;
std::uint32_t echocube_exec(const char* path, const void* parameters);
}

asm(R"(
    .text
    .globl echocube_exec
    .type echocube_exec, @function
echocube_exec:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    movl 28(%esp), %edx
    movl 32(%esp), %ebx
    movw %ss, %cs:echocube_exec_ss
    movl %esp, %cs:echocube_exec_esp
    movw $0x4B00, %ax
    int $0x21
    cli
    movw %cs:echocube_exec_ss, %ss
    movl %cs:echocube_exec_esp, %esp
    sti
    popw %gs
    popw %fs
    popw %es
    popw %ds
    movzwl %ax, %eax
    jc 1f
    xorl %eax, %eax
    jmp 2f
1:
    orl $0x10000, %eax
2:
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl
)");

namespace echocube::dos::selftest {

namespace {

using machine::Registers;

constexpr std::uint16_t ZeroFlag = 0x0040;
constexpr std::uint16_t CtrlC = 0x2E03, CtrlBreak = 0x0000, LetterX = 0x2D78;

void put_key(std::uint16_t key) {
    Registers regs;
    regs.ax = 0x0500;  // INT 16h 05h: CX into the keyboard buffer
    regs.cx = key;
    int16(regs);
}

bool keyboard_empty() {
    Registers regs;
    regs.ax = 0x0100;
    return (int16(regs) & ZeroFlag) != 0;
}

// Through INT 24h as DOS calls it: AH the error's kind (bit 3: fail allowed), DI the
// error (0: write-protected); the handler's answer comes back in AL.
std::uint8_t call_critical_handler(std::uint16_t error) {
    std::uint16_t ax = 0x3800;
    asm volatile("int $0x24" : "+a"(ax) : "D"(error) : "memory", "cc");
    return static_cast<std::uint8_t>(ax);
}

// What a program that ends must leave as it found it.
struct Machine {
    std::array<std::uint32_t, 5> vectors{};  // 0Ch, 0Dh, 1Bh, 23h, 24h
    std::uint16_t largest_free_kb = 0, total_free_kb = 0;
    bool a20 = false;
    std::uint8_t video_mode = 0;
    bool keyboard_empty = false;
    int files = 0;  // in the current folder
};

constexpr std::array<std::uint8_t, 5> Vectors{0x0C, 0x0D, 0x1B, 0x23, 0x24};

// The files in the current folder, by INT 21h 4Eh and 4Fh through a DTA of our own.
int count_files() {
    static std::array<std::uint8_t, 128> dta;
    static const char pattern[] = "*.*";
    Registers regs;
    regs.ax = 0x1A00;
    regs.dx = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(dta.data()));
    regs.ds = own_segment();
    regs.es = own_segment();
    int21(regs);
    int files = 0;
    regs.ax = 0x4E00;
    regs.cx = 0;  // normal files only
    regs.dx = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(pattern));
    for (std::uint16_t flags = int21(regs); (flags & 1) == 0; flags = int21(regs)) {
        ++files;
        regs.ax = 0x4F00;
    }
    return files;
}

Machine look(std::uint32_t entry) {
    Machine m;
    for (std::size_t i = 0; i < Vectors.size(); ++i) m.vectors[i] = interrupt_vector(Vectors[i]);
    Registers regs;
    m.largest_free_kb = xms_call(entry, 0x08, 0, regs);
    m.total_free_kb = regs.dx;
    m.a20 = xms_call(entry, 0x07, 0, regs) == 1;
    regs = Registers{};
    regs.ax = 0x0F00;  // INT 10h 0Fh: the video mode in AL
    int10(regs);
    m.video_mode = static_cast<std::uint8_t>(regs.ax & 0x7F);
    m.keyboard_empty = keyboard_empty();
    m.files = count_files();
    return m;
}

// BREAK=ON or OFF (INT 21h 33h): DOS's looking for Ctrl+C at every call, or only at
// console and file calls.
bool set_break_checking(bool on) {
    Registers regs;
    regs.ax = 0x3300;
    regs.ds = own_segment();
    regs.es = own_segment();
    int21(regs);
    const bool was = (regs.dx & 0xFF) != 0;
    regs.ax = 0x3301;
    regs.dx = on ? 1 : 0;
    int21(regs);
    return was;
}

struct [[gnu::packed]] ExecParameters {
    std::uint16_t environment;  // 0: the parent's
    std::uint32_t tail;         // far: the command tail (length, text, CR)
    std::uint32_t fcb1, fcb2;   // far: two FCBs, ours
};

// The path of `name` in DOSTEST.EXE's own folder, or false.
bool beside_self(std::string_view name, std::array<char, 144>& path) {
    if (!program_path(path.data(), path.size())) return false;
    std::size_t folder = std::strlen(path.data());
    while (folder > 0 && path[folder - 1] != '\\' && path[folder - 1] != ':') --folder;
    if (folder + name.size() + 1 > path.size()) return false;
    std::memcpy(path.data() + folder, name.data(), name.size());
    path[folder + name.size()] = 0;
    std::uint16_t handle = 0;
    if (!open_file(path.data(), handle)) return false;
    close_file(handle);
    return true;
}

struct Child {
    std::string_view program;  // beside DOSTEST.EXE
    std::string_view tail;     // its arguments, with the space before them
    std::string_view what;     // for the line
    std::uint16_t key;         // put into the keyboard buffer first (or none: LetterX is not a break)
    bool key_given;
    std::uint8_t exit_code;
    std::uint16_t hold_kb;  // XMS memory the self-test holds meanwhile: leave too little
};

// Runs one child as its case says and checks what it left.
void run_child(const Child& child, std::uint32_t entry) {
    std::array<char, 144> path{};
    if (!beside_self(child.program, path)) {
        write_text("skip ");
        write_text(child.what);
        write_text(" (");
        write_text(child.program);
        write_text(" is not beside DOSTEST.EXE)\r\n");
        return;
    }
    // Memory held by the self-test during the run, if the case asks for little.
    Registers regs;
    std::uint16_t held = 0;
    if (child.hold_kb != 0) {
        if (xms_call(entry, 0x09, child.hold_kb, regs) == 0) {
            write_text("skip ");
            write_text(child.what);
            write_text(" (the XMS memory to hold could not be taken)\r\n");
            return;
        }
        held = regs.dx;
    }
    const Machine before = look(entry);
    static std::array<std::uint8_t, 128> tail;
    tail[0] = static_cast<std::uint8_t>(child.tail.size());
    std::memcpy(tail.data() + 1, child.tail.data(), child.tail.size());
    tail[1 + child.tail.size()] = '\r';
    const std::uint32_t own = static_cast<std::uint32_t>(own_segment()) << 16;
    static ExecParameters parameters;
    parameters = {0, own | static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(tail.data())), own | 0x5C,
                  own | 0x6C};
    const bool was_checking = set_break_checking(false);
    if (child.key_given) put_key(child.key);
    const std::uint32_t result = echocube_exec(path.data(), &parameters);
    set_break_checking(was_checking);
    regs = Registers{};
    regs.ax = 0x4D00;  // the child's exit code in AL, how it ended in AH
    regs.ds = own_segment();
    regs.es = own_segment();
    int21(regs);
    const std::uint8_t exit_code = regs.al(), ending = regs.ah();
    Machine after = look(entry);
    if (after.video_mode != 0x03) {
        // Left in another mode: text again, for the lines that follow.
        Registers text;
        text.ax = 0x0003;
        int10(text);
    }
    if (!after.keyboard_empty) empty_keyboard_buffer();
    if (held != 0) {
        xms_call(entry, 0x0A, held, regs);
    }
    if ((result & 0x10000) != 0) {
        write_text("skip ");
        write_text(child.what);
        write_text((result & 0xFFFF) == 8 ? " (not enough conventional memory beside DOSTEST)\r\n"
                                          : " (DOS could not run it)\r\n");
        return;
    }
    // What was not as found, if anything.
    const std::pair<bool, std::string_view> parts[] = {
        {after.vectors == before.vectors, " vectors"},
        {after.largest_free_kb == before.largest_free_kb && after.total_free_kb == before.total_free_kb, " XMS"},
        {after.a20 == before.a20, " A20"},
        {after.video_mode == 0x03, " mode"},
        {after.keyboard_empty, " keys"},
        {after.files == before.files, " files"},
    };
    bool restored = true;
    for (const auto& [same, name] : parts) restored &= same;
    write_text("     ");
    write_text(child.program);
    write_text(" ended by itself with errorlevel ");
    write_decimal(exit_code);
    if (ending != 0) write_text(", but DOS ended it (Ctrl+C or a critical error)");
    if (!restored) {
        write_text("; not as found:");
        for (const auto& [same, name] : parts) {
            if (!same) write_text(name);
        }
    }
    write_text("\r\n");
    line(child.what, ending == 0 && exit_code == child.exit_code && restored);
}

}  // namespace

void check_break_handlers() {
    line("INT 23h and 24h: the program's own handlers",
         break_handlers_installed() && interrupt_vector(0x23) == own_far(&echocube_break_handler) &&
             interrupt_vector(0x24) == own_far(&echocube_critical_handler));

    clear_break();
    const bool quiet = !break_requested();
    asm volatile("int $0x23" : : : "memory");
    const bool by_dos = break_requested();
    clear_break();
    line("INT 23h: a Ctrl+C that DOS reports is noted, and the program goes on", quiet && by_dos);

    // Keys in the BIOS buffer: Ctrl+C, Ctrl+Break, and one that is neither.
    bool found = true;
    for (const std::uint16_t key : {CtrlC, CtrlBreak}) {
        empty_keyboard_buffer();
        clear_break();
        put_key(LetterX);
        put_key(key);
        found &= break_requested();
    }
    empty_keyboard_buffer();
    clear_break();
    put_key(LetterX);
    const bool letter = !break_requested();
    empty_keyboard_buffer();
    clear_break();
    line("keyboard buffer: Ctrl+C, Ctrl+Break seen behind a key; a letter is none", found && letter);

    clear_critical_error();
    const std::uint8_t answer = call_critical_handler(0x0000);
    line("INT 24h: a critical error fails the call (AL = 3), says what it was",
         answer == 3 && critical_error_text() == "the disk is write-protected");
    clear_critical_error();

    // DOS's own look for Ctrl+C (BREAK=ON, at the next call) reaches the handler too.
    const bool was_checking = set_break_checking(true);
    put_key(CtrlC);
    Registers regs;
    regs.ax = 0x0B00;  // INT 21h 0Bh: is a key waiting? DOS looks for Ctrl+C first
    regs.ds = own_segment();
    regs.es = own_segment();
    int21(regs);
    set_break_checking(was_checking);
    const bool reported = echocube_break_seen != 0;
    const bool left = !keyboard_empty();
    empty_keyboard_buffer();
    clear_break();
    if (reported) {
        line("INT 23h: DOS calls it for a Ctrl+C it sees (BREAK=ON)", true);
    } else if (left) {
        skip("INT 23h from DOS itself: this DOS does not look for Ctrl+C at its calls");
    } else {
        line("INT 23h: DOS calls it for a Ctrl+C it sees (BREAK=ON)", false);
    }
}

void check_exit_paths() {
    const std::uint32_t entry = xms_entry();
    if (entry == 0) {
        skip("the show and the recorder as children: no XMS driver");
        return;
    }
    Registers regs;
    const std::uint16_t free_kb = xms_call(entry, 0x08, 0, regs);
    // Enough for the arena (1,663 KB, in the driver's 4 KB pages) and not for the show's
    // state: the show ends at its switch to flat mode.
    const auto arena_only = static_cast<std::uint16_t>(free_kb > 1700 + 4 ? free_kb - 1700 : 0);
    const Child children[] = {
        {"ECHOCUBE.EXE", "", "show, Ctrl+C waiting: ends as Esc does (0), machine as found", CtrlC, true, 0, 0},
        {"ECHOCUBE.EXE", "", "show, Ctrl+Break waiting: the same", CtrlBreak, true, 0, 0},
        {"ECHOREC.EXE", " BREAKTST.RAW", "recorder, Ctrl+C waiting: stops (130), keeps no file", CtrlC, true, 130, 0},
        {"ECHOCUBE.EXE", "", "show, XMS for the arena only: its message (1), machine as found", LetterX, false, 1,
         arena_only},
    };
    write_text(
        "     children: the machine as found is the vectors 0Ch 0Dh 1Bh 23h 24h, the XMS\r\n"
        "     memory free, A20, text mode, no keys waiting, no new files\r\n");
    for (const Child& child : children) {
        if (child.exit_code == 1 && child.hold_kb == 0) {
            skip("show, XMS for the arena only: too little XMS here to leave just that");
            continue;
        }
        run_child(child, entry);
    }
}

}  // namespace echocube::dos::selftest
