#include "sdf/EncoderHeap.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {
// Room a heap is given beyond what an allocation needs when it grows.
constexpr int kHeapPad = 8 << 20;
} // namespace

void SetUpEncoderHeap()
{
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        // Every stage thread allocates from a heap of its own, which by
        // default is made usable a few pages at a time. With sixteen split
        // threads filling their first buffers together, each of those steps
        // took the process's address-space lock for writing and the threads
        // queued on it (a tenth of the split's time on a fresh process).
        // With the pad a heap grows a few megabytes at a time; a heap keeps
        // at most this much free memory when it is trimmed.
        mallopt(M_TOP_PAD, kHeapPad);
    });
#endif
}
