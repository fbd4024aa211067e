#include "StartupTestSupport.h"

#include "common/KsErrorCodes.h"
#include "startup/FpgaUpdate.h"
#include "startup/FpgaUpdateFsm.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

// The valid entry that the tests start from; cases copy it and change a single field. Its values
// stand literally in kScript, the JTAG target once alone and twice behind the server's address, so
// a change here needs the same change there.
FpgaUpdateCfg Entry()
{
    FpgaUpdateCfg entry;
    entry.revision = HwRevision(1, 6, 0);
    entry.jtagTarget = "Digilent/210251A08870";
    entry.jtagFreq = 15000000;
    entry.hwDevice = "xcku040_0";
    // With the space in this path the script works only while the value stays one Tcl word.
    entry.bitFile = "/opt/karvo fw/board.bit";
    return entry;
}

// The script as the lab tool gets it: every value brace-quoted.
const char kScript[] = R"(
# Configuration
set jtag_target {Digilent/210251A08870}
set jtag_freq 15000000
set hw_device {xcku040_0}
set bit_file {/opt/karvo fw/board.bit}
set done_pin 0
set exitCode 0

# Open hardware manager
open_hw_manager
set hw_server [connect_hw_server -url {localhost:3121} -allow_non_jtag]

if {$hw_server != {localhost:3121}} {
   set exitCode -1
}

if {$exitCode eq 0}  {
   if {[catch {open_hw_target {localhost:3121/xilinx_tcf/Digilent/210251A08870}} errmsg]} {
      set exitCode -2
   }
}

# Program Hardware Device
if {$exitCode eq 0}  {
   if {[catch {set_property PROGRAM.FILE $bit_file [get_hw_devices $hw_device]} errmsg]} {
      set exitCode -3
   }
}

if {$exitCode eq 0}  {
   program_hw_devices [get_hw_devices $hw_device]
}

# Check Configuration
if {$exitCode eq 0}  {
   refresh_hw_device [get_hw_devices $hw_device]
   
   if {[catch {set done_pin_properties [report_property [get_hw_devices $hw_device] REGISTER.CONFIG_STATUS.*DONE_PIN -return_string]} errmsg]} {
      set exitCode -4
   }
   
   if {$exitCode eq 0}  {
      set lines [split $done_pin_properties "\n"]
   
      foreach line $lines {
         set tokens [split $line]
         set property [lindex $tokens 0]
      
         if {$exitCode eq 0}  {
            if {[string first "DONE_PIN" $property] != -1} {
               puts "property = $property"
               if {[catch {set done_pin [get_property $property [get_hw_devices $hw_device]]} errmsg]} {
                  set exitCode -4
               }
               
               if {$exitCode eq 0}  {
                  if {$done_pin != 1} {
                     set exitCode -5
                  }
               }
            }
         }
      }
   }
}

# Close hardware manager
catch {close_hw_target {localhost:3121/xilinx_tcf/Digilent/210251A08870}} errmsg
close_hw_manager

puts "exitCode = $exitCode"

exit $exitCode

)";

// The test framework builds a new fixture for each test, so no test sees the tool's files or the
// log lines of another.
class FpgaUpdateTest : public ::testing::Test
{
protected:
    VelRes RunUpdate(const FpgaUpdateCfg& entry) { return RunUpdate(entry, tool.Settings()); }
    // The update lives only for this call, while the log it points to belongs to the fixture and
    // can still be read afterwards.
    VelRes RunUpdate(const FpgaUpdateCfg& entry, const KsBoxSettings& settings)
    {
        FpgaUpdate update(settings, &log);
        return update.Run(entry);
    }

    LabTool tool;
    LogRecorder log;
};

// Checks the script by both ways out: as WriteScript streams it and as the tool found it on disk.
// The expected text is compared whole, so a changed blank or indent in the script fails here too.
TEST_F(FpgaUpdateTest, TheScriptHoldsTheEntrysValuesBraceQuoted)
{
    // The state machine is used directly, because the FpgaUpdate inside RunUpdate is gone before
    // it could be asked for its script.
    FpgaUpdateFsm fsm(tool.Settings());
    const FpgaUpdateCfg entry = Entry();
    ASSERT_TRUE(FpgaUpdateFsm::CheckEntry(entry, tool.Settings()).IsEmpty());
    // Run sets the entry; an update against a tool that succeeds leaves the script behind.
    ASSERT_TRUE(fsm.Run(&entry).IsEmpty());
    QString script;
    QTextStream out(&script);
    fsm.WriteScript(out);
    out.flush();
    EXPECT_EQ(script.split('\n').size(), 76); // 75 lines, each ended by a newline
    EXPECT_EQ(script, QString(kScript));
    EXPECT_EQ(tool.Left("script.tcl"), QString(kScript));

    // A value's own percent signs are not placeholders.
    FpgaUpdateCfg percent = entry;
    // Both markers have the form that QString::arg replaces. If this path were inserted first and
    // a later arg call scanned the result, %1 or %5 would be overwritten with another value.
    percent.bitFile = "/opt/fw/%5%1.bit";
    ASSERT_TRUE(fsm.Run(&percent).IsEmpty());
    EXPECT_TRUE(tool.Left("script.tcl").contains("set bit_file {/opt/fw/%5%1.bit}\n"));
}

// Follows failures from the Tcl command to the coded entry. The script's negative exit codes reach
// the parent process as an unsigned byte, 256 less the amount: a done pin of 0 sets exitCode to
// -5, the process ends with 251 and the update reports StartupDonePinLow.
TEST_F(FpgaUpdateTest, TheScriptRunsThroughTheStubsAndItsExitCodeBecomesTheError)
{
    // The code is the expected error, 0 for a run that succeeds. The connect, fail and done_pin
    // rows go through the script's own branches, while the exit_code rows name the number itself.
    // Failures of report_property and get_property share -4 and so one error. The script sets
    // neither 1 nor 250, which would be -6, so both end as the unknown error.
    const struct
    {
        const char* side;
        quint32 code;
    } cases[] = {
        {"", 0},
        {"connect_reply otherhost:3121", KsErr::StartupHwServerConnectFailed},
        {"fail_open_target 1", KsErr::StartupHwTargetOpenFailed},
        {"fail_set_property 1", KsErr::StartupBitFileAssignFailed},
        {"fail_report_property 1", KsErr::StartupDonePinReadFailed},
        {"fail_get_property 1", KsErr::StartupDonePinReadFailed},
        {"done_pin 0", KsErr::StartupDonePinLow},
        {"exit_code 255", KsErr::StartupHwServerConnectFailed},
        {"exit_code 254", KsErr::StartupHwTargetOpenFailed},
        {"exit_code 251", KsErr::StartupDonePinLow},
        {"exit_code 1", KsErr::StartupFpgaUpdateUnknownError},
        {"exit_code 250", KsErr::StartupFpgaUpdateUnknownError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        tool.SetSide(c.side);
        // The log collects over the whole test; without this the check for exactly one line would
        // also count earlier cases.
        log.lines.clear();
        VelRes res = RunUpdate(Entry());
        ASSERT_TRUE(tool.Ran());
        // The log holds one argument per line, so the checks go by position: 0 to 2 choose the Tcl
        // mode and announce the script, 3 is its path, and 4 and 5 turn off the journal and the
        // log.
        EXPECT_EQ(tool.Left("argv.log").split('\n').mid(0, 3), (QStringList{"-mode", "tcl", "-source"}));
        EXPECT_EQ(tool.Left("argv.log").split('\n').mid(4, 2), (QStringList{"-nojournal", "-nolog"}));
        const QString script = tool.Left("argv.log").split('\n').value(3);
        const QString workFolder = tool.Left("cwd.log").trimmed();
        // The script stood in the tool's own fresh folder; both are gone.
        EXPECT_EQ(QFileInfo(script).absolutePath(), workFolder);
        EXPECT_NE(QDir(workFolder).canonicalPath(), QDir::current().canonicalPath());
        EXPECT_FALSE(QFile::exists(script));
        EXPECT_FALSE(QFileInfo::exists(workFolder));
        if (c.code == 0) {
            EXPECT_TRUE(res.IsEmpty()) << Dump(res);
            EXPECT_TRUE(log.lines.isEmpty()) << log.Joined().toStdString();
            const QString calls = tool.Left("calls.log");
            EXPECT_TRUE(calls.contains("connect_hw_server -url localhost:3121 -allow_non_jtag"));
            EXPECT_TRUE(calls.contains("open_hw_target localhost:3121/xilinx_tcf/Digilent/210251A08870"));
            // The arguments arrive without braces, since Tcl strips them while parsing, and the
            // path is still one argument in spite of its space.
            EXPECT_TRUE(calls.contains("set_property PROGRAM.FILE /opt/karvo fw/board.bit xcku040_0"));
            // The script holds only a pattern for this name. It takes the first word of a report
            // line that contains DONE_PIN and passes that word to get_property.
            EXPECT_TRUE(calls.contains("get_property REGISTER.CONFIG_STATUS.DONE_PIN xcku040_0"));
            EXPECT_TRUE(calls.contains("close_hw_target localhost:3121/xilinx_tcf/Digilent/210251A08870"));
            continue;
        }
        ASSERT_EQ(res.Count(), 1) << Dump(res);
        EXPECT_EQ(res.At(0)->getCode(), c.code);
        // Logged once, as a critical error, before Run returned.
        ASSERT_EQ(log.lines.size(), 1);
        EXPECT_EQ(log.lines[0].first, res.At(0)->getText());
        EXPECT_EQ(log.lines[0].second, VelLog::CriticalError);
        EXPECT_TRUE(res.At(0)->isReported());
    }
}

// An absolute path that names no file gets past the check of the path's form and fails only when
// the process is started, which is why the text carries the process error.
TEST_F(FpgaUpdateTest, AMissingToolFailsToStart)
{
    KsBoxSettings settings = tool.Settings();
    settings.labToolPath = tool.folder.filePath("no_such_tool");
    const VelRes res = RunUpdate(Entry(), settings);
    ASSERT_EQ(res.Count(), 1) << Dump(res);
    EXPECT_EQ(res.At(0)->getCode(), KsErr::StartupVivadoStartFailed);
    EXPECT_EQ(res.At(0)->getText(),
              QString("Failed to start Vivado executable '%1' (process errors : FailedToStart)")
                  .arg(settings.labToolPath));
}

// The lower bound shows that the update waited out its limit; the upper one leaves room for ending
// the process and cleaning up, but not for waiting on the tool itself.
TEST_F(FpgaUpdateTest, AHangingToolIsKilledAtItsLimit)
{
    tool.SetSide("hang 1\n");
    KsBoxSettings settings = tool.Settings();
    // The message gives the limit in seconds, so 700 here has to appear as 0.7 s below.
    settings.labToolTimeoutMs = 700;
    QElapsedTimer clock;
    clock.start();
    const VelRes res = RunUpdate(Entry(), settings);
    EXPECT_GE(clock.elapsed(), 700);
    EXPECT_LT(clock.elapsed(), 6000);
    ASSERT_EQ(res.Count(), 1) << Dump(res);
    EXPECT_EQ(res.At(0)->getCode(), KsErr::StartupVivadoStartFailed);
    EXPECT_TRUE(res.At(0)->getText().contains("did not finish within 0.7 s"))
        << res.At(0)->getText().toStdString();
    // The tool's process is gone, not left running.
    const QStringList calls = tool.Left("calls.log").split('\n');
    ASSERT_TRUE(calls.value(0).startsWith("pid ")) << calls.join("|").toStdString();
    // The line reads "pid " and a number; mid(4) drops the four characters before the number.
    const pid_t pid = pid_t(calls.value(0).mid(4).toInt());
    // Text that is no number converts to 0, and kill with 0 would ask about the test's own process
    // group, which exists.
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child that
    // nobody has waited for still counts as existing, so this also shows that it was reaped.
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_FALSE(QFileInfo::exists(tool.Left("cwd.log").trimmed()));
}

// Clean-up has to work by removing the tool's folder, not by searching for names: a file with a
// matching name in the server's current folder must survive the update.
TEST_F(FpgaUpdateTest, WebtalkFilesGoOnlyWithTheToolsOwnFolder)
{
    QTemporaryDir serverFolder;
    ASSERT_TRUE(serverFolder.isValid());
    const QString before = QDir::currentPath();
    // A tool started without a folder of its own would inherit this one and leave its files beside
    // the server's.
    ASSERT_TRUE(QDir::setCurrent(serverFolder.path()));
    QFile own(serverFolder.filePath("webtalk_server.jou"));
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.close();
    tool.SetSide("webtalk webtalk.log webtalk_1.jou WebTalk.keep\n");
    const VelRes res = RunUpdate(Entry());
    // Restored before serverFolder leaves its scope, because its destructor deletes the directory.
    QDir::setCurrent(before);
    EXPECT_TRUE(res.IsEmpty()) << Dump(res);
    EXPECT_TRUE(QFile::exists(own.fileName()));
    const QString workFolder = tool.Left("cwd.log").trimmed();
    EXPECT_NE(workFolder, serverFolder.path());
    EXPECT_FALSE(QFileInfo::exists(workFolder));
}

// Covers characters with a meaning in Tcl, spread over the entry's fields and the server address.
// The script only puts braces around a value, so a value that could end or alter that quoting is
// refused, not escaped.
TEST_F(FpgaUpdateTest, ValuesThatTclWouldReadAreRefusedBeforeTheToolRuns)
{
    // Each row spoils one value. The device "xcku040_0} ; exec touch pwned ; {" would close its
    // brace after xcku040_0 and leave the middle part as a command of its own. The lambdas are
    // called on the spot to build the changed copy; those for the settings capture this to reach
    // the fixture's tool.
    const struct
    {
        const char* name;
        FpgaUpdateCfg entry;
        KsBoxSettings settings;
        quint32 code;
    } cases[] = {
        {"quote",
         [] {
             auto e = Entry();
             e.jtagTarget = "Digilent/1\"; exec touch pwned; \"";
             return e;
         }(),
         tool.Settings(), KsErr::StartupTclFileWriteFailed},
        {"bracket",
         [] {
             auto e = Entry();
             e.jtagTarget = "Digilent/[exec touch pwned]";
             return e;
         }(),
         tool.Settings(), KsErr::StartupTclFileWriteFailed},
        {"brace",
         [] {
             auto e = Entry();
             e.hwDevice = "xcku040_0} ; exec touch pwned ; {";
             return e;
         }(),
         tool.Settings(), KsErr::StartupTclFileWriteFailed},
        {"dollar",
         [] {
             auto e = Entry();
             e.hwDevice = "$env(HOME)";
             return e;
         }(),
         tool.Settings(), KsErr::StartupTclFileWriteFailed},
        {"backslash",
         [] {
             auto e = Entry();
             e.bitFile = "/opt/fw/a\\}b.bit";
             return e;
         }(),
         tool.Settings(), KsErr::StartupTclFileWriteFailed},
        {"newline",
         [] {
             auto e = Entry();
             e.bitFile = "/opt/fw/a.bit\nexec touch pwned";
             return e;
         }(),
         tool.Settings(), KsErr::StartupTclFileWriteFailed},
        {"server", Entry(),
         [this] {
             auto s = tool.Settings();
             s.hwServerAddress = "localhost:3121}]; exec touch pwned; #";
             return s;
         }(),
         KsErr::StartupTclFileWriteFailed},
        {"relative tool", Entry(),
         [this] {
             auto s = tool.Settings();
             s.labToolPath = "vivado_lab";
             return s;
         }(),
         KsErr::StartupVivadoStartFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        const VelRes res = RunUpdate(c.entry, c.settings);
        ASSERT_EQ(res.Count(), 1) << Dump(res);
        EXPECT_EQ(res.At(0)->getCode(), c.code);
        EXPECT_EQ(log.lines.size(), 1);
        // Together with the single entry and log line above, this shows that the refusal is
        // reported although no process was started.
        EXPECT_FALSE(tool.Ran());
    }
}

} // namespace
