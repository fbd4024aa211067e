#include "FilesTestSupport.h"

// Runs in a process of its own (see CMakeLists.txt): the numbers are those of a server
// that has not opened a file yet.

namespace filestest {
namespace {

class RemoteFileHandleTableTest : public FilesGrpcTest
{
};

TEST_F(RemoteFileHandleTableTest, HandlesCountFromOneAndReuseTheEarliestReleased)
{
    for (const char* name : {"a", "b", "c", "d", "e"})
        WriteFile(home + "/" + name, "x");

    // (file to open or handle to close, handle expected from the open)
    EXPECT_EQ(Open("HOME/a", 1).handle(), 1u);
    EXPECT_EQ(Open("HOME/b", 1).handle(), 2u);
    EXPECT_EQ(Open("HOME/c", 1).handle(), 3u);

    EXPECT_TRUE(Close(1));
    EXPECT_EQ(Open("HOME/d", 1).handle(), 1u);

    // Closed 2 and then 3: the next two opens take them back in that order.
    EXPECT_TRUE(Close(2));
    EXPECT_TRUE(Close(3));
    EXPECT_EQ(Open("HOME/e", 1).handle(), 2u);
    EXPECT_EQ(Open("HOME/a", 1).handle(), 3u);
    // Then a new number.
    EXPECT_EQ(Open("HOME/b", 1).handle(), 4u);
}

} // namespace
} // namespace filestest
