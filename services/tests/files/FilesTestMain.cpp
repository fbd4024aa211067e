#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Every application folder these tests touch lies in a folder of their own.
    QTemporaryDir userHome;
    if (!userHome.isValid())
        return 2;
    qputenv("HOME", QFile::encodeName(userHome.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(userHome.path() + "/share"));
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
