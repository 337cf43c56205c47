/*
 * Routes every global operator new form through a per-thread hook that may refuse the request.
 * Allocations are backed by malloc or aligned_alloc, and every operator delete form releases with
 * free. A hook installed on one thread leaves the other threads allocating normally.
 */
#include "tests/support/allocation_hook.h"

#include <cstdlib>
#include <new>

namespace {

// Per thread, so a hook set by a test never fails allocations made on other threads.
thread_local allocation_hook::Hook threadHook = nullptr;

bool Refused(std::size_t size) {
    return threadHook != nullptr && threadHook(size);
}

void *AllocateOrNull(std::size_t size) {
    // malloc(0) may return null, which would look like a refusal, so a size of 0 is requested as
    // 1.
    return Refused(size) ? nullptr : std::malloc(size == 0 ? 1 : size);
}

void *AllocateAlignedOrNull(std::size_t size, std::align_val_t alignment) {
    std::size_t align = static_cast<std::size_t>(alignment);
    // aligned_alloc takes a size that is a multiple of the alignment: 10 bytes at alignment 16
    // becomes (10+15)/16*16 = 16. The hook still sees the requested size, not the rounded one.
    return Refused(size) ? nullptr : std::aligned_alloc(align, (size + align - 1) / align * align);
}

// Turns a refusal into std::bad_alloc for the throwing forms; the nothrow forms return the null
// directly.
void *OrThrow(void *block) {
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

} // namespace

void allocation_hook::SetThreadHook(Hook hook) {
    threadHook = hook;
}

void *operator new(std::size_t size) {
    return OrThrow(AllocateOrNull(size));
}
void *operator new[](std::size_t size) {
    return OrThrow(AllocateOrNull(size));
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return AllocateOrNull(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return AllocateOrNull(size);
}
void *operator new(std::size_t size, std::align_val_t alignment) {
    return OrThrow(AllocateAlignedOrNull(size, alignment));
}
void *operator new[](std::size_t size, std::align_val_t alignment) {
    return OrThrow(AllocateAlignedOrNull(size, alignment));
}
void operator delete(void *block) noexcept {
    std::free(block);
}
void operator delete[](void *block) noexcept {
    std::free(block);
}
void operator delete(void *block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void *block, std::size_t) noexcept {
    std::free(block);
}
// Aligned blocks come from aligned_alloc, and free releases those too.
void operator delete(void *block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void *block, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete(void *block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
void operator delete[](void *block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}
