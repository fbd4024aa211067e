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
        // default is made usable a little at a time as it grows. With
        // sixteen split threads filling their first buffers together, each
        // of those steps took the process's address-space lock for writing
        // and the threads queued on it: over a tenth of the split threads'
        // time in a fresh process, about two thousand such calls for a busy
        // 256 MiB capture (two hundred with the pad). With the pad a new
        // heap starts with this much usable, and a heap keeps at most this
        // much free memory when it is trimmed. Setting it also keeps the
        // size from which blocks get a mapping of their own at the default.
        mallopt(M_TOP_PAD, kHeapPad);
    });
#endif
}
