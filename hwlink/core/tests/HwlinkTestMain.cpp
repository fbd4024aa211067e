#include "common/KsErrorTable.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // The USB tests run against the simulated bus, chosen at the first FT600 call.
    setenv("ULS_USB", "sim", 1);
    // The message queue's thread runs an event loop; results read their texts from the table.
    QCoreApplication app(argc, argv);
    KsErrorTable::Table();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
