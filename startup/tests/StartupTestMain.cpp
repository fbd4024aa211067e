#include "server/KsErrorTable.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // The updates wait for their pool tasks in local event loops; results read the code table.
    QCoreApplication app(argc, argv);
    KsErrorTable::Table();
    // A board start-up task and its update task run at once.
    QThreadPool::globalInstance()->setMaxThreadCount(
        std::max(4, QThreadPool::globalInstance()->maxThreadCount()));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
