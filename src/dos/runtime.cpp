// What a freestanding 16-bit program of g++ needs beside its own code: the memory
// routines that the compiler calls (it is told to call them rather than inline its
// own string instructions, which lose 32-bit addressing in 16-bit code), the 64-bit
// division helpers, and the few symbols that the C++ ABI asks for.
//
// The string instructions carry an address-size prefix (addr32), so they count with
// ECX and walk ESI and EDI: a copy may cross 64 KB once the data segments have flat
// limits. They run through DS:ESI and ES:EDI, and the start-up code keeps ES equal
// to DS for the whole run.
#include <cstddef>
#include <cstdint>

#include "dos/dos.hpp"

extern "C" {

// Four bytes a move: up to three single bytes first, so that the 32-bit moves store to
// aligned addresses (on a 386 an unaligned one takes two bus cycles), then the
// 32-bit moves, then the last one to three bytes.
void* memcpy(void* destination, const void* source, std::size_t count) {
    void* d = destination;
    if (count >= 8) {
        std::size_t head = (0u - reinterpret_cast<std::uintptr_t>(d)) & 3u;
        count -= head;
        asm volatile("addr32 rep movsb" : "+D"(d), "+S"(source), "+c"(head) : : "memory");
        std::size_t words = count >> 2;
        count &= 3u;
        asm volatile("addr32 rep movsl" : "+D"(d), "+S"(source), "+c"(words) : : "memory");
    }
    asm volatile("addr32 rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
    return destination;
}

void* memmove(void* destination, const void* source, std::size_t count) {
    auto* d = static_cast<std::uint8_t*>(destination);
    const auto* s = static_cast<const std::uint8_t*>(source);
    if (d <= s || d >= s + count) return memcpy(destination, source, count);
    // Overlapping with the destination above the source: copy from the top down.
    d += count - 1;
    s += count - 1;
    asm volatile("std\n\taddr32 rep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
    return destination;
}

// As memcpy: aligned 32-bit stores of the byte four times over, single bytes around them.
void* memset(void* destination, int value, std::size_t count) {
    void* d = destination;
    const std::uint32_t pattern = static_cast<std::uint8_t>(value) * 0x01010101u;
    if (count >= 8) {
        std::size_t head = (0u - reinterpret_cast<std::uintptr_t>(d)) & 3u;
        count -= head;
        asm volatile("addr32 rep stosb" : "+D"(d), "+c"(head) : "a"(pattern) : "memory");
        std::size_t words = count >> 2;
        count &= 3u;
        asm volatile("addr32 rep stosl" : "+D"(d), "+c"(words) : "a"(pattern) : "memory");
    }
    asm volatile("addr32 rep stosb" : "+D"(d), "+c"(count) : "a"(pattern) : "memory");
    return destination;
}

int memcmp(const void* a, const void* b, std::size_t count) {
    if (count == 0) return 0;
    const auto* x = static_cast<const std::uint8_t*>(a);
    const auto* y = static_cast<const std::uint8_t*>(b);
    // REPE CMPSB stops one past the first difference (or after the last byte).
    asm volatile("addr32 repe cmpsb" : "+S"(x), "+D"(y), "+c"(count) : : "memory", "cc");
    return static_cast<int>(x[-1]) - static_cast<int>(y[-1]);
}

// 64-bit division. A divisor that fits in 32 bits (the renderer's edge steps divide
// by a row count) takes two of the processor's 64-by-32-bit divisions, high half
// first: the first remainder is below the divisor, so the second quotient fits in
// 32 bits. A wider divisor goes by shift and subtract, one quotient bit per step.
static std::uint64_t divide_unsigned(std::uint64_t n, std::uint64_t d, std::uint64_t* remainder) {
    if (d == 0) echocube::dos::fatal("echocube: division by zero\r\n");
    if ((d >> 32) == 0) {
        const auto divisor = static_cast<std::uint32_t>(d);
        const auto high = static_cast<std::uint32_t>(n >> 32);
        std::uint32_t quotient_low = static_cast<std::uint32_t>(n), rest = high % divisor;
        asm("divl %2" : "+a"(quotient_low), "+d"(rest) : "rm"(divisor) : "cc");
        if (remainder) *remainder = rest;
        return (static_cast<std::uint64_t>(high / divisor) << 32) | quotient_low;
    }
    std::uint64_t quotient = 0;
    std::uint64_t rest = 0;
    for (int bit = 63; bit >= 0; --bit) {
        rest = (rest << 1) | ((n >> bit) & 1);
        if (rest >= d) {
            rest -= d;
            quotient |= std::uint64_t{1} << bit;
        }
    }
    if (remainder) *remainder = rest;
    return quotient;
}

std::uint64_t __udivdi3(std::uint64_t n, std::uint64_t d) { return divide_unsigned(n, d, nullptr); }

std::uint64_t __umoddi3(std::uint64_t n, std::uint64_t d) {
    std::uint64_t rest = 0;
    divide_unsigned(n, d, &rest);
    return rest;
}

// Signed: truncation toward zero; the remainder takes the dividend's sign.
std::int64_t __divdi3(std::int64_t n, std::int64_t d) {
    const bool negative = (n < 0) != (d < 0);
    const std::uint64_t un = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    const std::uint64_t ud = d < 0 ? 0 - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d);
    const std::uint64_t q = divide_unsigned(un, ud, nullptr);
    return static_cast<std::int64_t>(negative ? 0 - q : q);
}

std::int64_t __moddi3(std::int64_t n, std::int64_t d) {
    const std::uint64_t un = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    const std::uint64_t ud = d < 0 ? 0 - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d);
    std::uint64_t rest = 0;
    divide_unsigned(un, ud, &rest);
    return static_cast<std::int64_t>(n < 0 ? 0 - rest : rest);
}

// Quotient and remainder at once, which the compiler calls where both are used.
std::uint64_t __udivmoddi4(std::uint64_t n, std::uint64_t d, std::uint64_t* remainder) {
    return divide_unsigned(n, d, remainder);
}

std::int64_t __divmoddi4(std::int64_t n, std::int64_t d, std::int64_t* remainder) {
    const std::int64_t q = __divdi3(n, d);
    if (remainder) *remainder = __moddi3(n, d);
    return q;
}

std::size_t strlen(const char* text) {
    std::size_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

int __popcountsi2(unsigned value) {
    int count = 0;
    for (; value != 0; value &= value - 1) ++count;
    return count;
}

[[noreturn]] void abort() { echocube::dos::fatal("echocube: the program stopped\r\n"); }

// A pure virtual call cannot happen in a program without a half-built object.
[[noreturn]] void __cxa_pure_virtual() { abort(); }

}  // extern "C"
