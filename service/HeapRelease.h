#pragma once

namespace tavrel::service {

// Hands the memory freed by a wave of work (thousands of sockets opened or closed) back to the system.
//
// glibc keeps freed memory inside the process: whole free pages are given back only by malloc_trim, and
// each thread also holds on to a few freed blocks of every small size for quick reuse. Those cached
// blocks count as in use, and after a wave they lie all over the heap, each keeping its page resident
// (some hundreds of pages per thread). This trims the heap, swaps the calling thread's cached blocks for
// blocks taken where memory is already in use, and trims again. Cheap (about a thousand small
// allocations); call it on the thread whose cache should be emptied, once a wave is over.
void releaseFreedHeap();

} // namespace tavrel::service
