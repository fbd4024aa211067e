#include "common/KsErrorTable.h"
#include "resources/ProbeBundle.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // The application folder (StartUp.cfg, the probe bundle's copies) lies in a folder of the
    // test's own.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    // The updates wait for their threads in local event loops; results read the code table.
    QCoreApplication app(argc, argv);
    KsErrorTable::Table();
    ProbeBundle::Register();
    ::testing::InitGoogleTest(&argc, argv);
    const int code = RUN_ALL_TESTS();
    ProbeBundle::Unregister();
    return code;
}
