#include "kcom/KComAction.h"

#include <mutex>

namespace {

// Constant-initialised, so both exist before any static constructor can build
// a command and outlive every user.
std::mutex g_cmdLock;
uint32_t g_nextSequenceNr = 1; // guarded by g_cmdLock

uint32_t DrawSequenceNr()
{
    const uint32_t drawn = g_nextSequenceNr;
    // 0 is never handed out: a message with sequence number 0 answers no command
    g_nextSequenceNr = drawn == 0xFFFFFFFFu ? 1 : drawn + 1;
    return drawn;
}

} // namespace

KComCmd::KComCmd()
{
    g_cmdLock.lock();
    sequenceNr_ = DrawSequenceNr();
}

KComCmd::~KComCmd()
{
    g_cmdLock.unlock();
}

uint32_t KComCmd::PeekNextSequenceNr()
{
    std::lock_guard<std::mutex> guard(g_cmdLock);
    return g_nextSequenceNr;
}

void KComCmd::SetNextSequenceNr(uint32_t next)
{
    std::lock_guard<std::mutex> guard(g_cmdLock);
    g_nextSequenceNr = next == 0 ? 1 : next;
}
