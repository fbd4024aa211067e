/*
 * Checks that text from outside is made printable before it reaches the log: control characters
 * and Unicode line separators turn into visible escapes. The second test runs such text through a
 * real log call with a captured console.
 */
#include "base/VelPrintable.h"
#include "base/VelLog.h"

#include <gtest/gtest.h>

namespace {

TEST(VelPrintableTest, ControlCharactersBecomeVisibleEscapes)
{
    // Line feed, carriage return and tab get their short escapes; the other controls get two hex
    // digits (0x85 gives \x85) and 0x2028 gets four. A backslash stays single.
    const struct
    {
        QString in;
        QString out;
    } cases[] = {
        {"HOME/user/cap.sdf", "HOME/user/cap.sdf"},
        {"", ""},
        {"a\nInfo : forged", "a\\nInfo : forged"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {QString("esc") + QChar(0x1b) + "[2J", "esc\\x1b[2J"},
        {QString("nul") + QChar(0) + "x", "nul\\x00x"},
        {QString("del") + QChar(0x7f) + QChar(0x85), "del\\x7f\\x85"},
        {QString("line") + QChar(0x2028) + "sep" + QChar(0x2029), "line\\u2028sep\\u2029"},
        {QString::fromUtf8("Temp°C_ü \\ back"), QString::fromUtf8("Temp°C_ü \\ back")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VelPrintable(c.in), c.out) << c.in.toStdString();
}

// A log that keeps its console lines instead of printing them.
class CapturingLog : public VelLog
{
public:
    CapturingLog() : VelLog(nullptr) {}
    void WriteConsole(const QString& line) override { console.append(line); }
    QStringList console;
};

TEST(VelPrintableTest, OutsideTextStaysOnItsLogLine)
{
    CapturingLog log;
    log.SetConsole(true);
    log.Log(QString("Failed to open remote file %1.").arg(VelPrintable("HOME/x\nError : forged\r")),
            VelLog::Error);
    ASSERT_EQ(log.console.size(), 1);
    // Only the end is compared, so whatever the log puts before the type is left open.
    EXPECT_TRUE(log.console[0].endsWith("Error : Failed to open remote file HOME/x\\nError : forged\\r."))
        << log.console[0].toStdString();
}

} // namespace
