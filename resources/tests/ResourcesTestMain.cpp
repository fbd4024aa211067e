/*
 * Runs the tests with a Qt application alive and the probe bundle registered around them.
 */
#include "resources/ProbeBundle.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ProbeBundle::Register();
    ::testing::InitGoogleTest(&argc, argv);
    const int code = RUN_ALL_TESTS();
    ProbeBundle::Unregister();
    return code;
}
