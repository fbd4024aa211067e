#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

// The raw buffers of the readers, decoders and sample-data commands, reused rather than
// freed. Requests are grouped into size classes: up to 64 KiB the next power of two (at least
// 1 KiB), above that the next multiple of 1 KiB. So commands of every possible sample length
// share seven classes, and the pool's footprint stays bounded: at most 64 buffers exist per
// class, and a request for a full class waits until one of its buffers is released. That wait
// is the back-pressure on a reader whose consumer falls behind.
//
// The sample-data decoder's stream accumulators have a class of their own (Use::SampleStream):
// they are held only while a block is decoded, and the decoder must never wait for a buffer
// that only the commands it is about to emit would release.
//
// Buffers come back first released, first reused. Their contents are undefined.
class BufferPool
{
public:
    static constexpr uint32_t kMaxBuffersPerClass = 64;

    enum class Use : uint8_t
    {
        Shared,
        SampleStream
    };

    BufferPool() = default;
    ~BufferPool();
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // The process-wide pool, made on first use.
    static BufferPool& Instance();
    static uint32_t ClassSize(uint32_t size);

    // A buffer of at least size bytes; waits while its class has 64 buffers in use.
    uint8_t* Get(uint32_t size, Use use = Use::Shared);
    // As Get, but gives up after timeout and returns null, so that a thread with a stop flag
    // can look at it between attempts.
    uint8_t* TryGet(uint32_t size, std::chrono::milliseconds timeout, Use use = Use::Shared);
    // Gives a buffer back; a pointer the pool did not hand out, or one already released, is
    // ignored.
    void Release(const uint8_t* buffer);

    // Buffers of the class of size that exist (in use or free) and that are in use.
    uint32_t Allocated(uint32_t size, Use use = Use::Shared) const;
    uint32_t InUse(uint32_t size, Use use = Use::Shared) const;

private:
    struct SizeClass
    {
        uint32_t size = 0;
        uint32_t inUse = 0;
        std::deque<uint8_t*> free;
        std::condition_variable released;
    };
    using Key = std::pair<Use, uint32_t>;

    SizeClass& ClassOf(uint32_t size, Use use);
    // Under the lock: a free or new buffer of the class, or null when all 64 are in use.
    uint8_t* Take(SizeClass& sizeClass);

    struct Slot
    {
        SizeClass* sizeClass;
        bool inUse;
    };

    mutable std::mutex mutex; // guards classes and buffers
    std::map<Key, std::unique_ptr<SizeClass>> classes;
    // Every buffer the pool made, in use or free.
    std::unordered_map<const uint8_t*, Slot> buffers;
};
