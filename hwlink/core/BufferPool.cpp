/*
 * Lends out byte buffers grouped into classes by use and rounded size, and keeps returned ones for
 * reuse. Getting finds the class, then takes a free buffer or allocates one up to the class limit;
 * at the limit the caller sleeps until Release returns one. One mutex guards all classes, and each
 * class has its own condition, so a release wakes only threads waiting for that class.
 */
#include "hwlink/core/BufferPool.h"

namespace {
constexpr uint32_t kSmallestClass = 1024;
constexpr uint32_t kLargestPowerClass = 65536;
constexpr uint32_t kLargeStep = 1024;
// A full class re-checks at least this often; the wait as a whole has no limit.
constexpr std::chrono::seconds kWaitSlice{1};
} // namespace

BufferPool::~BufferPool()
{
    // Deletes lent buffers too, so none may be used after the pool is gone.
    for (auto& entry : buffers)
        delete[] entry.first;
}

BufferPool& BufferPool::Instance()
{
    static BufferPool pool;
    return pool;
}

uint32_t BufferPool::ClassSize(uint32_t size)
{
    // Rounding up this close to the 32-bit limit could overflow, so the size is its own class.
    if (size > UINT32_MAX - kLargeStep)
        return size;
    if (size > kLargestPowerClass)
        return uint32_t((uint64_t(size) + kLargeStep - 1) / kLargeStep * kLargeStep);
    uint32_t classSize = kSmallestClass;
    // Doubles from the smallest class: 3000 gives 4096, and 0 gives 1024.
    while (classSize < size)
        classSize *= 2;
    return classSize;
}

BufferPool::SizeClass& BufferPool::ClassOf(uint32_t size, Use use)
{
    const uint32_t classSize = ClassSize(size);
    // Held by pointer so that a class keeps its address while the map grows; buffer slots and
    // sleeping threads refer to it.
    std::unique_ptr<SizeClass>& sizeClass = classes[Key(use, classSize)];
    if (!sizeClass) {
        sizeClass = std::make_unique<SizeClass>();
        sizeClass->size = classSize;
    }
    return *sizeClass;
}

uint8_t* BufferPool::Take(SizeClass& sizeClass)
{
    uint8_t* buffer = nullptr;
    // Reuse comes before allocation, and the buffer returned longest ago goes first. Null means
    // that the class is at its limit with nothing free. The caller holds the mutex.
    if (!sizeClass.free.empty()) {
        buffer = sizeClass.free.front();
        sizeClass.free.pop_front();
        buffers[buffer].inUse = true;
    } else if (sizeClass.inUse < kMaxBuffersPerClass) {
        buffer = new uint8_t[sizeClass.size];
        buffers[buffer] = Slot{&sizeClass, true};
    } else {
        return nullptr;
    }
    ++sizeClass.inUse;
    return buffer;
}

uint8_t* BufferPool::Get(uint32_t size, Use use)
{
    std::unique_lock<std::mutex> lock(mutex);
    SizeClass& sizeClass = ClassOf(size, use);
    uint8_t* buffer = Take(sizeClass);
    while (!buffer) {
        sizeClass.released.wait_for(lock, kWaitSlice);
        // Waking proves nothing: another thread may have taken the buffer first, or the slice ran
        // out, so the take is retried.
        buffer = Take(sizeClass);
    }
    return buffer;
}

uint8_t* BufferPool::TryGet(uint32_t size, std::chrono::milliseconds timeout, Use use)
{
    std::unique_lock<std::mutex> lock(mutex);
    SizeClass& sizeClass = ClassOf(size, use);
    // A fixed deadline keeps repeated wake-ups from extending the total wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    uint8_t* buffer = Take(sizeClass);
    while (!buffer) {
        if (sizeClass.released.wait_until(lock, deadline) == std::cv_status::timeout)
            return Take(sizeClass);
        buffer = Take(sizeClass);
    }
    return buffer;
}

void BufferPool::Release(const uint8_t* buffer)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = buffers.find(buffer);
    // Null, foreign pointers and a second release are ignored, which keeps the in-use count from
    // dropping twice.
    if (it == buffers.end() || !it->second.inUse)
        return;
    it->second.inUse = false;
    SizeClass* sizeClass = it->second.sizeClass;
    --sizeClass->inUse;
    sizeClass->free.push_back(const_cast<uint8_t*>(buffer));
    // One buffer can serve only one waiter, so waking one is enough.
    sizeClass->released.notify_one();
}

uint32_t BufferPool::Allocated(uint32_t size, Use use) const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Looks up without creating, so asking about an unused size reports 0 and adds no class.
    auto it = classes.find(Key(use, ClassSize(size)));
    return it == classes.end() ? 0 : it->second->inUse + uint32_t(it->second->free.size());
}

uint32_t BufferPool::InUse(uint32_t size, Use use) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = classes.find(Key(use, ClassSize(size)));
    return it == classes.end() ? 0 : it->second->inUse;
}
