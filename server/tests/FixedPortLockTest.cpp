#include "testsupport/NetTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

namespace {

// Whether another open file description could take the lock right now.
bool FreeForOthers()
{
    const int fd =
        ::open(QFile::encodeName(nettest::FixedPortLock::FileName()).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

TEST(FixedPortLockTest, AKilledHolderLeavesTheLockFreeAtOnce)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child holds the lock and dies without letting go of it.
        nettest::FixedPortLock lock;
        const char ok = lock.isLocked() ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, '1');
    EXPECT_FALSE(FreeForOthers()) << "a live holder keeps the lock";

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    // Only a holder in another test program may still delay it.
    nettest::FixedPortLock lock;
    EXPECT_TRUE(lock.isLocked());
    {
        nettest::FixedPortLock nested;
        EXPECT_TRUE(nested.isLocked()) << "a second holder in one process shares the lock";
    }
    EXPECT_FALSE(FreeForOthers()) << "the outer holder still holds it";
}

} // namespace
