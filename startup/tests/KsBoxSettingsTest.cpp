/*
 * Checks how the box settings are loaded from their file and how each value is judged. A loaded or
 * hand-set value is passed to its own check, which returns an empty text when the value is usable
 * and a description of the problem otherwise.
 */
#include "startup/KsBoxSettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(KsBoxSettingsTest, TheFileSetsWhatItNamesAndTheRestKeepsItsDefaults)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(KsBoxSettings::kFileName);
    // The folder is still empty here, so a missing file is no failure and gives the defaults.
    EXPECT_EQ(KsBoxSettings::LoadFile(path).labToolPath, "/CAD/Xilinx/Vivado_Lab/current/bin/vivado_lab");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("LabToolPath = /opt/lab/bin/vivado_lab\nDirectorEndpoint = 127.0.0.1:5999\nOther = 1\n");
    file.close();
    const KsBoxSettings settings = KsBoxSettings::LoadFile(path);
    EXPECT_EQ(settings.labToolPath, "/opt/lab/bin/vivado_lab");
    EXPECT_EQ(settings.hwServerAddress, "localhost:3121");
    EXPECT_EQ(settings.directorEndpoint, "127.0.0.1:5999");
    EXPECT_TRUE(settings.LabToolPathProblem().isEmpty());
    EXPECT_TRUE(settings.HwServerAddressProblem().isEmpty());
    EXPECT_TRUE(settings.DirectorEndpointProblem().isEmpty());
}

TEST(KsBoxSettingsTest, MalformedValuesAreNamedByTheirProblem)
{
    KsBoxSettings settings;
    settings.labToolPath = "bin/vivado_lab";
    EXPECT_EQ(settings.LabToolPathProblem(),
              "LabToolPath 'bin/vivado_lab' of KsBoxCfg.ini is not an absolute path.");
    // Covers a missing port or host, a blank, a leading dash, a semicolon, a signed port and
    // 99999, which is above the highest port, 65535.
    for (const char* address : {"localhost", "localhost:", "local host:3121", "-x:3121", "localhost:99999",
                                "localhost:+3121", "a;b:3121", ":3121"}) {
        settings.hwServerAddress = address;
        EXPECT_FALSE(settings.HwServerAddressProblem().isEmpty()) << address;
    }
    for (const char* address : {"localhost:3121", "box-7.lab.example:3121", "127.0.0.1:3121"}) {
        settings.hwServerAddress = address;
        EXPECT_TRUE(settings.HwServerAddressProblem().isEmpty()) << address;
    }
    settings.directorEndpoint = "127.0.0.2:4999";
    EXPECT_TRUE(settings.DirectorEndpointProblem().isEmpty());
}

} // namespace
