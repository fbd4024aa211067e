/*
 * Pins down how two settings file formats are read, by writing small files into a temporary folder
 * and parsing them back. One format goes through ReadDbgCfgFile into a map, from which
 * TimeoutFromMap, SwitchFromMap and GetDbgCfgValue pick their values. The other is read straight
 * from its path by ReadEmbSwIntfStartTimeoutDisable. The last test calls the accessors without a
 * map and expects the defaults.
 */
#include "common/KsDbgCfg.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class KsDbgCfgTest : public ::testing::Test
{
protected:
    // Truncation matters because the loops write the same name again and again: no case sees the
    // text of the one before. The local QFile closes, and so flushes, on return, before the caller
    // opens the path.
    QString Write(const QByteArray& content, const QString& name = "KsDbgCfg.ini")
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        return path;
    }

    QTemporaryDir dir;
};

// A refused line shows only through the fallback, so 3000 means that the line or its value was not
// accepted. Exactly one blank must stand on either side of the equals sign.
TEST_F(KsDbgCfgTest, LineFormat)
{
    const struct
    {
        const char* name;
        QByteArray file;
        quint32 pciMs;
    } cases[] = {
        {"valid line", "PciTimeoutInMs = 5000\n", 5000},
        {"Windows line ends", "PciTimeoutInMs = 5000\r\n", 5000},
        {"no final line end", "PciTimeoutInMs = 5000", 5000},
        {"no blanks", "PciTimeoutInMs=5000\n", 3000},
        {"two blanks before", "PciTimeoutInMs  = 5000\n", 3000},
        {"two blanks after", "PciTimeoutInMs =  5000\n", 3000},
        {"blank inside the value", "PciTimeoutInMs = 50 00\n", 3000},
        {"key in other letter case", "pcitimeoutinms = 5000\n", 3000},
        {"comment and blank lines", "# PciTimeoutInMs = 1\n\nPciTimeoutInMs = 700\n", 700},
        {"not a number", "PciTimeoutInMs = fast\n", 3000},
        {"zero", "PciTimeoutInMs = 0\n", 3000},
        {"negative", "PciTimeoutInMs = -5\n", 3000},
        {"hexadecimal", "PciTimeoutInMs = 0x10\n", 3000},
        {"empty value", "PciTimeoutInMs = \n", 3000},
        {"empty file", "", 3000},
    };
    for (const auto& c : cases) {
        const KsDbgCfgMap map = ReadDbgCfgFile(Write(c.file));
        EXPECT_EQ(KsDbgCfg::TimeoutFromMap(map, "PciTimeoutInMs", KsDbgCfg::DefaultPciTimeoutInMs, nullptr),
                  c.pciMs)
            << c.name;
    }
}

TEST_F(KsDbgCfgTest, LaterLineWinsAndValuesAreTrimmed)
{
    const KsDbgCfgMap map = ReadDbgCfgFile(Write("UsbTimeoutInMs = 200\nUsbTimeoutInMs = 300\n"
                                                 "\tBypassEncoding = TRUE\r\n"));
    // Starts as the opposite of the expected result, so the true has to come from the call.
    bool valid = false;
    EXPECT_EQ(KsDbgCfg::TimeoutFromMap(map, "UsbTimeoutInMs", KsDbgCfg::DefaultUsbTimeoutInMs, &valid), 300u);
    EXPECT_TRUE(valid);
    QString value;
    EXPECT_TRUE(GetDbgCfgValue(map, "BypassEncoding", value));
    EXPECT_EQ(value, QString("TRUE"));
    // A key that is absent returns false and leaves the caller's string alone, so value still
    // holds the text of the earlier lookup.
    EXPECT_FALSE(GetDbgCfgValue(map, "ForceIpValid", value));
    EXPECT_EQ(value, QString("TRUE"));
}

TEST_F(KsDbgCfgTest, MissingFileIsEmpty)
{
    EXPECT_TRUE(ReadDbgCfgFile(dir.filePath("absent.ini")).isEmpty());
    bool valid = true;
    EXPECT_EQ(KsDbgCfg::TimeoutFromMap({}, "UsbTimeoutInMs", 100, &valid), 100u);
    EXPECT_FALSE(valid);
}

// Only the word true switches on, in whatever letter case; an empty value or an absent key reads
// as off.
TEST_F(KsDbgCfgTest, Switches)
{
    const struct
    {
        const char* value;
        bool on;
    } cases[] = {{"true", true}, {"TRUE", true}, {"True", true}, {"yes", false}, {"1", false}, {"", false}};
    for (const auto& c : cases) {
        const KsDbgCfgMap map = ReadDbgCfgFile(Write(QByteArray("BypassEncoding = ") + c.value + "\n"));
        EXPECT_EQ(KsDbgCfg::SwitchFromMap(map, "BypassEncoding"), c.on) << c.value;
        EXPECT_FALSE(KsDbgCfg::SwitchFromMap(map, "ForceIpValid"));
    }
}

// This format is stricter about the value (TRUE is off) but looser about the rest of the line,
// where a further word after the value does no harm.
TEST_F(KsDbgCfgTest, EmbSwIntfStartTimeoutDisableReadsOnlyItsOwnFile)
{
    const struct
    {
        const char* name;
        QByteArray file;
        bool on;
    } cases[] = {
        {"on", "EmbSwIntfStartTimeoutDisable = true\n", true},
        {"Windows line end", "EmbSwIntfStartTimeoutDisable = true\r\n", true},
        {"exact letter case only", "EmbSwIntfStartTimeoutDisable = TRUE\n", false},
        {"last line decides", "EmbSwIntfStartTimeoutDisable = true\nEmbSwIntfStartTimeoutDisable = false\n",
         false},
        {"extra parts allowed", "EmbSwIntfStartTimeoutDisable = true x\n", true},
        {"too few parts", "EmbSwIntfStartTimeoutDisable =true\n", false},
        {"other lines ignored", "EmbSwIntfStartTimeoutDisable = true\nSomething = false\n", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KsDbgCfg::ReadEmbSwIntfStartTimeoutDisable(Write(c.file, "DbgCfg.ini")), c.on) << c.name;
    }
    EXPECT_FALSE(KsDbgCfg::ReadEmbSwIntfStartTimeoutDisable(dir.filePath("absent.ini")));
    // The key means nothing in the other file's format.
    const KsDbgCfgMap map = ReadDbgCfgFile(Write("EmbSwIntfStartTimeoutDisable = true\n"));
    EXPECT_FALSE(KsDbgCfg::SwitchFromMap(map, "BypassEncoding"));
}

// The numbers are written out instead of using the Default constants, so a changed default fails
// here.
TEST_F(KsDbgCfgTest, DefaultsWithoutAFileNextToTheProgram)
{
    // The test program's folder holds no settings files.
    EXPECT_EQ(KsDbgCfg::PciTimeoutInMs(), 3000u);
    EXPECT_EQ(KsDbgCfg::UsbTimeoutInMs(), 100u);
    EXPECT_FALSE(KsDbgCfg::BypassEncoding());
    EXPECT_FALSE(KsDbgCfg::ForceIpValid());
    EXPECT_FALSE(KsDbgCfg::EmbSwIntfStartTimeoutDisable());
}

} // namespace
