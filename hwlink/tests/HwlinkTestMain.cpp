#include "server/KsErrorTable.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // The message queue's thread runs an event loop; results read their texts from the table.
    QCoreApplication app(argc, argv);
    KsErrorTable::Table();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
