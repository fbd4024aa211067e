#include "resources/ProbeBundle.h"
#include "server/KsErrorTable.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // The application folder (StartUp.cfg, the probe bundle's copies) lies in a folder of the
    // test's own.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    // The updates wait for their pool tasks in local event loops; results read the code table.
    QCoreApplication app(argc, argv);
    KsErrorTable::Table();
    ProbeBundle::Register();
    // A board start-up task and its update task run at once.
    QThreadPool::globalInstance()->setMaxThreadCount(
        std::max(4, QThreadPool::globalInstance()->maxThreadCount()));
    ::testing::InitGoogleTest(&argc, argv);
    const int code = RUN_ALL_TESTS();
    ProbeBundle::Unregister();
    return code;
}
