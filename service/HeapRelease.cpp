#include "HeapRelease.h"

#include <array>
#include <cstdlib>

#include <malloc.h>

namespace tavrel::service {

void releaseFreedHeap() {
    // The per-thread cache holds up to 7 blocks for each of 64 sizes (24 to 1 032 bytes requested).
    // Asking for them all empties the cache; asking for as many again takes blocks from the heap's free
    // lists (the small gaps between blocks in use) or its end. Freed in the other order, the second set
    // fills the cache again and the blocks that were cached go back to the heap, where they merge with
    // the free memory around them and the trim can give their pages back.
    constexpr int kSizes = 64, kDepth = 7;
    constexpr std::size_t kSmallest = 24, kStep = 16;
    std::array<void*, std::size_t(kSizes) * kDepth> cached{}, fresh{};
    malloc_trim(0);
    for (int s = 0; s < kSizes; ++s) {
        const std::size_t size = kSmallest + std::size_t(s) * kStep;
        for (int d = 0; d < kDepth; ++d)
            cached[std::size_t(s * kDepth + d)] = std::malloc(size);
        for (int d = 0; d < kDepth; ++d)
            fresh[std::size_t(s * kDepth + d)] = std::malloc(size);
    }
    for (void* block : fresh)
        std::free(block);
    for (void* block : cached)
        std::free(block);
    malloc_trim(0);
}

} // namespace tavrel::service
