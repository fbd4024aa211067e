/*
 * Checks a firmware entry, fills in a Tcl script from it, runs the lab tool on that script and
 * turns the tool's exit code into a VelRes. Run drives these steps in order and stops before the
 * tool if the check fails. The process slots only record how the tool ended; RunScript waits in a
 * local event loop, then reads those fields. The exit codes are an agreement between the script
 * text in WriteScript and the switch in CheckExitCode, so the two must change together.
 */
#include "startup/FpgaUpdateFsm.h"

#include "common/KsErrorCodes.h"
#include "startup/KsStartupLog.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

namespace {

// The lab tool in a process group of its own, so that stopping it at its time limit also
// stops whatever it started.
class LabToolProcess : public QProcess
{
public:
    using QProcess::QProcess;

    // The negative pid addresses the whole group: for pid 4200, kill(-4200) reaches the tool and
    // its children that stayed in the group. It relies on setupChildProcess having made the tool
    // the group's leader.
    void KillGroup()
    {
        const qint64 pid = processId();
        // Without a running process the pid is 0, and kill(0) would signal the server's own group.
        if (pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
        kill();
    }

protected:
    // Runs in the child between fork and exec, so only async-signal-safe calls belong here. The
    // two zeros make the child the leader of a new group whose id is its own pid.
    void setupChildProcess() override { ::setpgid(0, 0); }
};

// Texts that may stand in the script, brace-quoted: no quote, bracket, brace, backslash,
// dollar, semicolon or control character can pass.
const QRegularExpression& NamePattern()
{
    // An empty text matches as well. A space does not, unlike in PathPattern.
    static const QRegularExpression pattern("^[\\w.:/-]*$", QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression& PathPattern()
{
    // Wider than NamePattern, since file paths may hold spaces and some punctuation: "/fw/rev
    // 2.bit" passes here but not there.
    static const QRegularExpression pattern("^[\\w ./+,=@~:%-]*$",
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

void CheckText(VelRes& res, const char* name, const QString& value, const QRegularExpression& pattern)
{
    // Only adds an entry and never stops the caller, so one result can name several bad texts.
    if (!pattern.match(value).hasMatch())
        res.AddEntry(
            KsErr::StartupTclFileWriteFailed,
            QString("The firmware entry's %1 '%2' holds characters that may not reach the lab tool's "
                    "script.")
                .arg(name, value));
}

} // namespace

FpgaUpdateFsm::FpgaUpdateFsm(const KsBoxSettings& settings) : settings(settings) {}

FpgaUpdateFsm::~FpgaUpdateFsm() = default;

// The entry is borrowed, not copied: it must outlive this call, because WriteScript reads it
// through cfg.
VelRes FpgaUpdateFsm::Run(const FpgaUpdateCfg* entry)
{
    cfg = entry;
    VelRes res = CheckEntry(*cfg, settings);
    if (!res.HasError()) {
        QString script;
        QTextStream out(&script);
        res.Append(WriteScript(out));
        // RunScript takes the finished text, so whatever the stream still holds must reach the
        // string first.
        out.flush();
        res.Append(RunScript(script));
        res.Append(RemoveWebtalkFiles());
    }
    // Deletes the folder and the script in it, so it has to follow both steps that use the folder.
    // After a failed check there is no folder and this does nothing.
    workFolder.reset();
    if (res.HasError())
        LogUnreported(this, res);
    return res;
}

// Gathers all problems instead of returning at the first. The frequency needs no check, as it is a
// number and reaches the script as digits only.
VelRes FpgaUpdateFsm::CheckEntry(const FpgaUpdateCfg& entry, const KsBoxSettings& settings)
{
    VelRes res;
    const QString toolProblem = settings.LabToolPathProblem();
    if (!toolProblem.isEmpty())
        res.AddEntry(KsErr::StartupVivadoStartFailed, toolProblem);
    const QString serverProblem = settings.HwServerAddressProblem();
    if (!serverProblem.isEmpty())
        res.AddEntry(KsErr::StartupTclFileWriteFailed, serverProblem);
    CheckText(res, "jtagTarget", entry.jtagTarget, NamePattern());
    CheckText(res, "hwDevice", entry.hwDevice, NamePattern());
    CheckText(res, "bitFile", entry.bitFile, PathPattern());
    return res;
}

// In the script each step runs only while exitCode is 0, so the first recorded failure is the one
// reported, while the closing commands are reached after such a failure too. The values go in
// through one arg call with several arguments, which matters because PathPattern lets a percent
// sign pass: with chained calls, a bitFile "/fw/a%5.bit" would have its "%5" replaced by the
// server address.
VelRes FpgaUpdateFsm::WriteScript(QTextStream& out)
{
    // %1 jtagTarget, %2 jtagFreq, %3 hwDevice, %4 bitFile, %5 the hardware server. Every text
    // stands in braces, where Tcl substitutes nothing; CheckEntry keeps braces and backslashes
    // out of them. The lines that look empty inside the blocks hold their indentation.
    static const char kScript[] = R"(
# Configuration
set jtag_target {%1}
set jtag_freq %2
set hw_device {%3}
set bit_file {%4}
set done_pin 0
set exitCode 0

# Open hardware manager
open_hw_manager
set hw_server [connect_hw_server -url {%5} -allow_non_jtag]

if {$hw_server != {%5}} {
   set exitCode -1
}

if {$exitCode eq 0}  {
   if {[catch {open_hw_target {%5/xilinx_tcf/%1}} errmsg]} {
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
catch {close_hw_target {%5/xilinx_tcf/%1}} errmsg
close_hw_manager

puts "exitCode = $exitCode"

exit $exitCode

)";
    // One pass over the placeholders: a value's own text is never read as one.
    out << QString(kScript).arg(cfg->jtagTarget, QString::number(cfg->jtagFreq), cfg->hwDevice, cfg->bitFile,
                                settings.hwServerAddress);
    return VelRes();
}

// The wait ends in one of three ways: the tool finishes, the process reports an error, or the time
// limit fires. The first two set processFinished, so a flag that is still false afterwards means
// the limit.
VelRes FpgaUpdateFsm::RunScript(const QString& script)
{
    VelRes res;
    workFolder = std::make_unique<QTemporaryDir>();
    // A folder that could not be made gives an empty name here, and the next test returns before
    // the file is opened.
    QFile file(workFolder->isValid() ? workFolder->filePath("update.tcl") : QString());
    if (!workFolder->isValid() || !file.open(QIODevice::WriteOnly)) {
        res.AddError(KsErr::StartupTclFileWriteFailed);
        return res;
    }
    const QByteArray bytes = script.toUtf8();
    // A short write or a failed flush, as on a full disk, ends the update here, so the tool never
    // runs a script that was cut off.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        res.AddError(KsErr::StartupTclFileWriteFailed);
        return res;
    }
    file.close();

    // Values left from an earlier run would skip the wait below or report an old exit code.
    processErrorOccurred = false;
    processError = QProcess::UnknownError;
    processFinished = false;
    exitCode = 0;
    LabToolProcess process(this);
    connect(&process, &QProcess::errorOccurred, this, &FpgaUpdateFsm::errorOccurred);
    connect(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &FpgaUpdateFsm::finished);
    // The tool's output is not used; in Tcl mode it would read commands from its input after a
    // script that does not exit, so the input is closed.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Files that the tool drops into its current folder land in the temporary one and go away with
    // it.
    process.setWorkingDirectory(workFolder->path());

    QEventLoop loop;
    connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    connect(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
    QTimer limit;
    limit.setSingleShot(true);
    // Qt's default coarse timer may be off by 5 percent, which is 45 seconds at a limit of 15
    // minutes.
    limit.setTimerType(Qt::PreciseTimer);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(settings.labToolTimeoutMs);

    // A failed start can be signalled from within this call. The quit then reaches a loop that is
    // not running yet and is lost, so processFinished is tested before exec; otherwise the wait
    // would last for the whole limit.
    process.start(settings.labToolPath, {"-mode", "tcl", "-source", file.fileName(), "-nojournal", "-nolog"});
    process.closeWriteChannel();
    // The process object's signals arrive through this thread's events; the update's thread
    // has no event loop of its own.
    if (!processFinished)
        loop.exec();

    if (!processFinished) {
        // Comes before the kill, because waitForFinished emits the killed process's signals, and
        // these would overwrite the fields with an end that the tool did not reach by itself.
        disconnect(&process, nullptr, this, nullptr);
        process.KillGroup();
        // Bounded, so that a process that does not die at once cannot hold the thread for good.
        process.waitForFinished(5000);
        res.AddEntry(
            KsErr::StartupVivadoStartFailed,
            QString("Vivado executable '%1' did not finish within %2 s and was stopped (process errors : "
                    "Timeout)")
                .arg(settings.labToolPath)
                .arg(settings.labToolTimeoutMs / 1000.0));
        LogUnreported(this, res);
        return res;
    }
    // There is no return here: after a failed start exitCode still holds the 0 set above, so
    // CheckExitCode adds no second error.
    if (processErrorOccurred) {
        res.AddEntry(KsErr::StartupVivadoStartFailed,
                     QString("Failed to start Vivado executable '%1' (process errors : %2)")
                         .arg(settings.labToolPath,
                              QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(processError)));
    }
    res.Append(CheckExitCode());
    // An error signal such as a failed read or write ends the wait while the tool still runs. It
    // must be stopped before the process object goes out of scope.
    if (process.state() != QProcess::NotRunning) {
        process.KillGroup();
        process.waitForFinished(5000);
    }
    return res;
}

// The cases -1 to -5 are the values that the script sets.
VelRes FpgaUpdateFsm::CheckExitCode()
{
    VelRes res;
    switch (exitCode) {
    case 0:
        break;
    case -1:
        res.AddError(KsErr::StartupHwServerConnectFailed);
        break;
    case -2:
        res.AddError(KsErr::StartupHwTargetOpenFailed);
        break;
    case -3:
        res.AddError(KsErr::StartupBitFileAssignFailed);
        break;
    case -4:
        res.AddError(KsErr::StartupDonePinReadFailed);
        break;
    case -5:
        res.AddError(KsErr::StartupDonePinLow);
        break;
    // Takes every other code, for example a 1 with which the tool itself gives up.
    default:
        res.AddError(KsErr::StartupFpgaUpdateUnknownError);
        break;
    }
    if (res.HasError())
        LogUnreported(this, res);
    return res;
}

VelRes FpgaUpdateFsm::RemoveWebtalkFiles()
{
    // QDir reads an empty path as the current folder, so an invalid temporary folder must not get
    // as far as the removal.
    if (!workFolder || !workFolder->isValid())
        return VelRes();
    QDir folder(workFolder->path());
    // Lists plain files only, hidden ones included, and leaves subfolders alone. A file that
    // cannot be removed does not fail the update.
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name.startsWith("webtalk", Qt::CaseSensitive))
            folder.remove(name);
    }
    return VelRes();
}

// Marks the run as finished too, since a process that failed to start never emits its finished
// signal.
void FpgaUpdateFsm::errorOccurred(QProcess::ProcessError error)
{
    processError = error;
    processErrorOccurred = true;
    processFinished = true;
}

void FpgaUpdateFsm::finished(int code, QProcess::ExitStatus status)
{
    // The system passes on only the low 8 bits of an exit code: the script's -5 arrives as 251,
    // and the cast to a signed byte makes it -5 again.
    exitCode = qint8(code & 0xFF);
    exitStatus = status;
    processFinished = true;
}
