#include "player/fiber.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ECHOCUBE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ECHOCUBE_ASAN 1
#endif
#endif
#ifdef ECHOCUBE_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

#if defined(__x86_64__) && defined(__linux__)
#define ECHOCUBE_FIBER_SWITCH 1
#endif

#ifdef ECHOCUBE_FIBER_SWITCH
// echocube_fiber_switch(save, load): pushes the registers a call keeps (rbp, rbx,
// r12 to r15, and the SSE and x87 control words) onto the stack it runs on, stores
// the stack pointer at *save, takes load as the stack pointer and pops the same from
// there, returning where that stack's switch was called.
// echocube_fiber_begin: where a new fiber's first switch returns to: calls r13 with
// r12 as its argument (both popped from the stack start() laid out). Backtraces end
// here.
asm(R"(
    .text
    .globl echocube_fiber_switch
    .type echocube_fiber_switch, @function
echocube_fiber_switch:
    .cfi_startproc
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .cfi_endproc
    .size echocube_fiber_switch, . - echocube_fiber_switch

    .globl echocube_fiber_begin
    .type echocube_fiber_begin, @function
echocube_fiber_begin:
    .cfi_startproc
    .cfi_undefined rip
    movq %r12, %rdi
    callq *%r13
    ud2
    .cfi_endproc
    .size echocube_fiber_begin, . - echocube_fiber_begin
)");

extern "C" void echocube_fiber_switch(void** save, void* load);
extern "C" void echocube_fiber_begin();
#endif

namespace echocube::player {

namespace {

std::size_t page_bytes() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

}  // namespace

Fiber::Fiber(std::size_t stack_bytes) {
    const std::size_t page = page_bytes();
    stack_bytes_ = (stack_bytes + page - 1) / page * page;
    mapping_bytes_ = stack_bytes_ + page;
    void* mapping = mmap(nullptr, mapping_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw std::bad_alloc();
    mapping_ = static_cast<std::uint8_t*>(mapping);
    // A stack that grows too far meets the guard page, not other memory.
    mprotect(mapping_, page, PROT_NONE);
    stack_ = mapping_ + page;
}

Fiber::~Fiber() { munmap(mapping_, mapping_bytes_); }

bool Fiber::can_keep() {
#ifndef ECHOCUBE_FIBER_SWITCH
    return false;
#elif defined(ECHOCUBE_ASAN)
    // Frames kept on the sanitizer's fake stack would not be in the copy.
    return __asan_get_current_fake_stack() == nullptr;
#else
    return true;
#endif
}

void Fiber::begin(Fiber* fiber) {
#ifdef ECHOCUBE_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &fiber->thread_stack_, &fiber->thread_stack_bytes_);
#endif
    fiber->entry_(fiber->argument_);
}

void Fiber::start(void (*entry)(void*), void* argument) {
    entry_ = entry;
    argument_ = argument;
#ifdef ECHOCUBE_FIBER_SWITCH
    // What the first switch pops, from the lowest address up: the control words (the
    // thread's), r15, r14, r13 (begin), r12 (this fiber), rbx, rbp, and the address
    // it returns to; above them 16 bytes, so that begin is called with the stack
    // aligned as a call expects.
    auto* top = stack_ + stack_bytes_;
    auto* frame = reinterpret_cast<std::uint64_t*>(top - 80);
    std::uint32_t control[2] = {0, 0};
    asm volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(control[0]), "=m"(control[1]));
    std::memcpy(&frame[0], control, sizeof control);
    frame[1] = 0;
    frame[2] = 0;
    frame[3] = reinterpret_cast<std::uint64_t>(&Fiber::begin);
    frame[4] = reinterpret_cast<std::uint64_t>(this);
    frame[5] = 0;
    frame[6] = 0;
    frame[7] = reinterpret_cast<std::uint64_t>(&echocube_fiber_begin);
    fiber_sp_ = frame;
    switch_to_fiber();
#endif
}

void Fiber::resume() { switch_to_fiber(); }

void Fiber::suspend() { switch_to_thread(false); }

void Fiber::finish() {
    switch_to_thread(true);
    __builtin_unreachable();
}

void Fiber::switch_to_fiber() {
#ifdef ECHOCUBE_FIBER_SWITCH
#ifdef ECHOCUBE_ASAN
    __sanitizer_start_switch_fiber(&thread_fake_stack_, stack_, stack_bytes_);
#endif
    echocube_fiber_switch(&thread_sp_, fiber_sp_);
#ifdef ECHOCUBE_ASAN
    __sanitizer_finish_switch_fiber(thread_fake_stack_, nullptr, nullptr);
#endif
#endif
}

void Fiber::switch_to_thread(bool finishing) {
#ifdef ECHOCUBE_FIBER_SWITCH
#ifdef ECHOCUBE_ASAN
    void* fake_stack = nullptr;
    __sanitizer_start_switch_fiber(finishing ? nullptr : &fake_stack, thread_stack_, thread_stack_bytes_);
#else
    (void)finishing;
#endif
    echocube_fiber_switch(&fiber_sp_, thread_sp_);
#ifdef ECHOCUBE_ASAN
    __sanitizer_finish_switch_fiber(fake_stack, &thread_stack_, &thread_stack_bytes_);
#endif
#else
    (void)finishing;
#endif
}

void Fiber::keep(Kept& kept) const {
    const auto* lowest = static_cast<const std::uint8_t*>(fiber_sp_);
    const std::uint8_t* top = stack_ + stack_bytes_;
#ifdef ECHOCUBE_ASAN
    // The red zones between the suspended frames' locals would read as errors.
    __asan_unpoison_memory_region(lowest, static_cast<std::size_t>(top - lowest));
#endif
    kept.offset = static_cast<std::size_t>(lowest - stack_);
    kept.stack.assign(lowest, top);
}

void Fiber::put_back(const Kept& kept) {
#ifdef ECHOCUBE_ASAN
    // The red zones of the frames that were there are not those of the frames put back.
    __asan_unpoison_memory_region(stack_, stack_bytes_);
#endif
    std::memcpy(stack_ + kept.offset, kept.stack.data(), kept.stack.size());
    fiber_sp_ = stack_ + kept.offset;
}

}  // namespace echocube::player
