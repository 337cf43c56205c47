// Replaces the global operator new and delete of the program that links it
// with ones that show each allocation of a thread to a hook first: to count
// allocations, or to make one fail with std::bad_alloc on demand.
#pragma once

#include <cstddef>

namespace allocation_hook {

// Sees the size of each operator new on the thread; true makes it fail
// (std::bad_alloc, or null for the nothrow forms).
using Hook = bool (*)(std::size_t size);

// Installs hook for the calling thread only; null removes it.
void SetThreadHook(Hook hook);

} // namespace allocation_hook
