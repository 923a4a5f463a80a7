#include "machine/memory.hpp"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "machine/faults.hpp"

#if defined(__unix__) && !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#define ECHOCUBE_MEMORY_MMAP 1
#endif

namespace echocube::machine {

namespace {

// Zero-filled bytes that are not touched here: anonymous pages where the system maps
// them (each page is faulted in on its first use), calloc elsewhere.
std::uint8_t* zero_pages(std::size_t size) {
#ifdef ECHOCUBE_MEMORY_MMAP
    void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
#else
    void* pages = std::calloc(size, 1);
    if (pages == nullptr) throw std::bad_alloc();
#endif
    return static_cast<std::uint8_t*>(pages);
}

void release_pages(std::uint8_t* pages, std::size_t size) {
#ifdef ECHOCUBE_MEMORY_MMAP
    ::munmap(pages, size);
#else
    (void)size;
    std::free(pages);
#endif
}

}  // namespace

Memory::Memory(std::uint32_t extended_kb)
    : size_(ExtendedMemoryAddress + static_cast<std::size_t>(extended_kb) * 1024), bytes_(zero_pages(size_)) {}

Memory::~Memory() { release_pages(bytes_, size_); }

std::uint32_t Memory::gate(std::uint32_t address, std::uint32_t length) const {
    if (!a20_) {
        // With A20 off the PC wraps at 1 MB: bit 20 of every address is 0. A block
        // that would straddle the wrap is not contiguous; no program here makes one.
        const std::uint32_t last = address + (length == 0 ? 0 : length - 1);
        if (((address ^ last) & 0x100000) != 0) {
            char message[128];
            std::snprintf(message, sizeof message, "memory access at %08Xh (%u bytes) straddles the A20 wrap", address,
                          length);
            throw ProcessorFault(message);
        }
        address &= ~0x100000u;
    }
    if (static_cast<std::uint64_t>(address) + length > size_) {
        char message[128];
        std::snprintf(message, sizeof message, "memory access at %08Xh (%u bytes) lies outside the installed %u KB",
                      address, length, static_cast<unsigned>(size_ / 1024));
        throw ProcessorFault(message);
    }
    return address;
}

std::span<std::uint8_t> Memory::bytes(std::uint32_t address, std::uint32_t length) {
    if (static_cast<std::uint64_t>(address) + length > size_) {
        throw ProcessorFault("a snapshot's memory lies outside the installed memory");
    }
    return {bytes_ + address, length};
}

std::span<const std::uint8_t> Memory::bytes(std::uint32_t address, std::uint32_t length) const {
    return const_cast<Memory*>(this)->bytes(address, length);
}

std::span<std::uint8_t> Memory::range(std::uint32_t address, std::uint32_t length) {
    return {bytes_ + gate(address, length), length};
}

std::span<const std::uint8_t> Memory::range(std::uint32_t address, std::uint32_t length) const {
    return {bytes_ + gate(address, length), length};
}

}  // namespace echocube::machine
