// A second stack on the same thread, on which the player runs the show, and whose
// state can be kept and put back: the player's snapshots.
//
// The show is one thread of control whose place in the show is its call stack (the
// stages keep their loop counters in their frames). On a stack of its own, the
// stack's bytes in use are the whole of that place: a switch pushes the registers a
// call must keep onto the stack it leaves and saves only the stack pointer. Copied
// out while the fiber is suspended and copied back to the same addresses later, the
// show goes on from there, provided that everything its frames point at (the PC, the
// show's state, the player) is put back in place too and never moves. The stack is
// one mapping that lives as long as the fiber, with a guard page below it.
//
// The switch is a few instructions of x86-64 (fiber.cpp); elsewhere there is no
// fiber (Fiber::can_keep() is false) and the player replays from the show's start.
// Under AddressSanitizer the switches are announced to it, and a fiber cannot be
// kept if it keeps frames off the stack (its use-after-return detection).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace echocube::player {

class Fiber {
public:
    // A fiber with a stack of `stack_bytes` (rounded up to whole pages).
    explicit Fiber(std::size_t stack_bytes);
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Whether this build can run a fiber and keep its state.
    static bool can_keep();

    // Runs `entry(argument)` on the fiber until it suspends; `entry` must not return
    // or throw: it ends by calling finish().
    void start(void (*entry)(void*), void* argument);
    // From the thread's own stack: goes on with the suspended fiber until it
    // suspends again.
    void resume();
    // From the fiber: back to whoever resumed it.
    void suspend();
    // From the fiber, last: back to whoever resumed it, never to come back.
    [[noreturn]] void finish();

    // A suspended fiber's state: its stack in use, from its saved stack pointer up.
    struct Kept {
        std::size_t offset = 0;  // of the saved stack pointer, from the stack's lowest address
        std::vector<std::uint8_t> stack;
    };
    // Keeps the suspended fiber's state in `kept` (reusing its buffer), or puts one
    // kept from this fiber back; resume() then goes on from there.
    void keep(Kept& kept) const;
    void put_back(const Kept& kept);

private:
    struct Start;
    static void begin(Fiber* fiber);
    void switch_to_fiber();
    void switch_to_thread(bool finishing);

    std::uint8_t* mapping_ = nullptr;
    std::size_t mapping_bytes_ = 0;
    std::uint8_t* stack_ = nullptr;  // lowest address of the stack, above the guard page
    std::size_t stack_bytes_ = 0;
    void* fiber_sp_ = nullptr;
    void* thread_sp_ = nullptr;
    void (*entry_)(void*) = nullptr;
    void* argument_ = nullptr;
    // For the sanitizer: the thread's stack as it reports it, and the fake stacks.
    const void* thread_stack_ = nullptr;
    std::size_t thread_stack_bytes_ = 0;
    void* thread_fake_stack_ = nullptr;
};

}  // namespace echocube::player
