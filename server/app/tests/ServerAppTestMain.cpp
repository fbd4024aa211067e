#include "server/tests/NetTestSupport.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Every application folder of the in-process server lies in Qt's test location.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    // Every test here binds the management port 5000 or runs the program, which binds all of
    // the fixed ports: the whole run holds the fixed-port lock.
    nettest::FixedPortLock portLock;
    if (!portLock.isLocked())
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
