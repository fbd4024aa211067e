#include "RmTestSupport.h"

#include "common/KsErrorTable.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace {

void UseDataHome(const QString& dataHome)
{
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    qputenv("XDG_CONFIG_HOME", (dataHome + "/config").toUtf8());
}

} // namespace

int main(int argc, char** argv)
{
    // The kill test runs this program again as the writer it kills, on the same folder.
    if (argc == 3 && std::strcmp(argv[1], "--cfg-writer") == 0) {
        UseDataHome(QString::fromLocal8Bit(argv[2]));
        QCoreApplication app(argc, argv);
        return RunCfgWriter(QString::fromLocal8Bit(argv[2]));
    }

    // Every application folder of these tests lies in a temporary folder.
    QTemporaryDir home;
    UseDataHome(home.path() + "/data");
    QCoreApplication app(argc, argv);
    // The coded errors read their texts from the table the program fills at start.
    KsErrorTable::Table();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
