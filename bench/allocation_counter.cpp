/*
 * Counts heap requests for the whole process in two shared atomic totals, which the replaced
 * operator new forms raise through one of two helpers before asking for memory. A caller measures
 * a stretch of work by taking a reading before and after it and subtracting. The throwing forms
 * turn a null from a helper into std::bad_alloc, while the nothrow forms hand it on. The delete
 * forms leave the totals alone, so these only grow and say nothing about memory still in use.
 */
#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace rudovad::bench {

namespace {

// Initialized at compile time, so allocations made by other static constructors before main are
// counted too.
std::atomic<uint64_t> allocationTotal{0};
std::atomic<uint64_t> byteTotal{0};

// Relaxed adds lose no count between threads, but the two totals are not updated as one: a reading
// during another thread's allocation can include its count without its bytes.
void count(std::size_t size) {
    allocationTotal.fetch_add(1, std::memory_order_relaxed);
    byteTotal.fetch_add(size, std::memory_order_relaxed);
}

void* allocate(std::size_t size) {
    count(size);
    // malloc(0) may return null; operator new must not.
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    count(size);
    void* pointer = nullptr;
    const std::size_t wanted = static_cast<std::size_t>(alignment);
    // posix_memalign takes only powers of two that are multiples of the pointer size, so with
    // 8-byte pointers an alignment of 4 is raised to 8.
    const std::size_t atLeast = wanted < sizeof(void*) ? sizeof(void*) : wanted;
    return posix_memalign(&pointer, atLeast, size == 0 ? 1 : size) == 0 ? pointer : nullptr;
}

}  // namespace

AllocationCount allocationsSoFar() {
    return {allocationTotal.load(std::memory_order_relaxed),
            byteTotal.load(std::memory_order_relaxed)};
}

AllocationCount operator-(const AllocationCount& later, const AllocationCount& earlier) {
    // The order matters because the fields are unsigned: {12, 900} minus {10, 800} gives {2, 100},
    // but swapped operands wrap to huge values.
    return {later.allocations - earlier.allocations, later.bytes - earlier.bytes};
}

AllocationCount& operator+=(AllocationCount& total, const AllocationCount& more) {
    total.allocations += more.allocations;
    total.bytes += more.bytes;
    return total;
}

}  // namespace rudovad::bench

using rudovad::bench::allocate;
using rudovad::bench::allocateAligned;

void* operator new(std::size_t size) {
    void* pointer = allocate(size);
    if (pointer == nullptr) {
        throw std::bad_alloc();
    }
    return pointer;
}

void* operator new[](std::size_t size) {
    // Forwards without counting, since the single-object form already counts and throws.
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}

void* operator new(std::size_t size, std::align_val_t alignment) {
    void* pointer = allocateAligned(size, alignment);
    if (pointer == nullptr) {
        throw std::bad_alloc();
    }
    return pointer;
}

void* operator new[](std::size_t size, std::align_val_t alignment) {
    return operator new(size, alignment);
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAligned(size, alignment);
}

// Memory from malloc and from posix_memalign is both released with free, so the delete forms can
// ignore size and alignment.
void operator delete(void* pointer) noexcept {
    std::free(pointer);
}
void operator delete[](void* pointer) noexcept {
    std::free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    std::free(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    std::free(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    std::free(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    std::free(pointer);
}
void operator delete(void* pointer, std::align_val_t) noexcept {
    std::free(pointer);
}
void operator delete[](void* pointer, std::align_val_t) noexcept {
    std::free(pointer);
}
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept {
    std::free(pointer);
}
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept {
    std::free(pointer);
}
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(pointer);
}
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(pointer);
}
