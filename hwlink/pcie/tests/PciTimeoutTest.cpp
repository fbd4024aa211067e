#include "hwlink/pcie/PciChannel.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The time-out is read once per process, so each case runs in a process of its own, with
// KsDbgCfg.ini next to the executable as the case wants it.
class PciTimeoutTest : public ::testing::TestWithParam<std::pair<const char*, int>>
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override { QFile::remove(Path()); }

    static QString Path() { return QCoreApplication::applicationDirPath() + "/KsDbgCfg.ini"; }
};

TEST_P(PciTimeoutTest, ComesFromTheDebugSettings)
{
    const char* content = GetParam().first;
    const int expected = GetParam().second;
    QFile::remove(Path());
    if (content) {
        QFile file(Path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    EXPECT_EXIT(std::exit(GetPciTimeoutInMs() == expected ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, PciTimeoutTest,
                         ::testing::Values(std::make_pair(nullptr, 3000),
                                           std::make_pair("PciTimeoutInMs = 500\n", 500),
                                           std::make_pair("PciTimeoutInMs = soon\n", 3000)));

} // namespace
