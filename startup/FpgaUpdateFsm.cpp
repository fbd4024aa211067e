#include "startup/FpgaUpdateFsm.h"

#include "server/KsErrorCodes.h"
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

    void KillGroup()
    {
        const qint64 pid = processId();
        if (pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
        kill();
    }

protected:
    void setupChildProcess() override { ::setpgid(0, 0); }
};

// Texts that may stand in the script, brace-quoted: no quote, bracket, brace, backslash,
// dollar, semicolon or control character can pass.
const QRegularExpression& NamePattern()
{
    static const QRegularExpression pattern("^[\\w.:/-]*$", QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression& PathPattern()
{
    static const QRegularExpression pattern("^[\\w ./+,=@~:%-]*$",
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

void CheckText(VelRes& res, const char* name, const QString& value, const QRegularExpression& pattern)
{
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

VelRes FpgaUpdateFsm::Run(const FpgaUpdateCfg* entry)
{
    cfg = entry;
    VelRes res = CheckEntry(*cfg, settings);
    if (!res.HasError()) {
        QString script;
        QTextStream out(&script);
        res.Append(WriteScript(out));
        out.flush();
        res.Append(RunScript(script));
        res.Append(RemoveWebtalkFiles());
    }
    workFolder.reset();
    if (res.HasError())
        LogUnreported(this, res);
    return res;
}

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

VelRes FpgaUpdateFsm::WriteScript(QTextStream& out)
{
    const QString& server = settings.hwServerAddress;
    out << "\n"
        << "# Configuration\n"
        << QString("set jtag_target {%1}\n").arg(cfg->jtagTarget)
        << QString("set jtag_freq %1\n").arg(cfg->jtagFreq)
        << QString("set hw_device {%1}\n").arg(cfg->hwDevice)
        << QString("set bit_file {%1}\n").arg(cfg->bitFile) << "set done_pin 0\n"
        << "set exitCode 0\n"
        << "\n"
        << "# Open hardware manager\n"
        << "open_hw_manager\n"
        << QString("set hw_server [connect_hw_server -url {%1} -allow_non_jtag]\n").arg(server) << "\n"
        << QString("if {$hw_server != {%1}} {\n").arg(server) << "   set exitCode -1\n"
        << "}\n"
        << "\n"
        << "if {$exitCode eq 0}  {\n"
        << QString("   if {[catch {open_hw_target {%1/xilinx_tcf/%2}} errmsg]} {\n")
               .arg(server, cfg->jtagTarget)
        << "      set exitCode -2\n"
        << "   }\n"
        << "}\n"
        << "\n"
        << "# Program Hardware Device\n"
        << "if {$exitCode eq 0}  {\n"
        << "   if {[catch {set_property PROGRAM.FILE $bit_file [get_hw_devices $hw_device]} errmsg]} {\n"
        << "      set exitCode -3\n"
        << "   }\n"
        << "}\n"
        << "\n"
        << "if {$exitCode eq 0}  {\n"
        << "   program_hw_devices [get_hw_devices $hw_device]\n"
        << "}\n"
        << "\n"
        << "# Check Configuration\n"
        << "if {$exitCode eq 0}  {\n"
        << "   refresh_hw_device [get_hw_devices $hw_device]\n"
        << "   \n"
        << "   if {[catch {set done_pin_properties [report_property [get_hw_devices $hw_device] "
           "REGISTER.CONFIG_STATUS.*DONE_PIN -return_string]} errmsg]} {\n"
        << "      set exitCode -4\n"
        << "   }\n"
        << "   \n"
        << "   if {$exitCode eq 0}  {\n"
        << "      set lines [split $done_pin_properties \"\\n\"]\n"
        << "   \n"
        << "      foreach line $lines {\n"
        << "         set tokens [split $line]\n"
        << "         set property [lindex $tokens 0]\n"
        << "      \n"
        << "         if {$exitCode eq 0}  {\n"
        << "            if {[string first \"DONE_PIN\" $property] != -1} {\n"
        << "               puts \"property = $property\"\n"
        << "               if {[catch {set done_pin [get_property $property [get_hw_devices $hw_device]]} "
           "errmsg]} {\n"
        << "                  set exitCode -4\n"
        << "               }\n"
        << "               \n"
        << "               if {$exitCode eq 0}  {\n"
        << "                  if {$done_pin != 1} {\n"
        << "                     set exitCode -5\n"
        << "                  }\n"
        << "               }\n"
        << "            }\n"
        << "         }\n"
        << "      }\n"
        << "   }\n"
        << "}\n"
        << "\n"
        << "# Close hardware manager\n"
        << QString("catch {close_hw_target {%1/xilinx_tcf/%2}} errmsg\n").arg(server, cfg->jtagTarget)
        << "close_hw_manager\n"
        << "\n"
        << "puts \"exitCode = $exitCode\"\n"
        << "\n"
        << "exit $exitCode\n"
        << "\n";
    return VelRes();
}

VelRes FpgaUpdateFsm::RunScript(const QString& script)
{
    VelRes res;
    workFolder = std::make_unique<QTemporaryDir>();
    QFile file(workFolder->isValid() ? workFolder->filePath("update.tcl") : QString());
    if (!workFolder->isValid() || !file.open(QIODevice::WriteOnly)) {
        res.AddError(KsErr::StartupTclFileWriteFailed);
        return res;
    }
    const QByteArray bytes = script.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        res.AddError(KsErr::StartupTclFileWriteFailed);
        return res;
    }
    file.close();

    LabToolProcess process(this);
    connect(&process, &QProcess::errorOccurred, this, &FpgaUpdateFsm::errorOccurred);
    connect(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &FpgaUpdateFsm::finished);
    // The tool's output is not used; in Tcl mode it would read commands from its input after a
    // script that does not exit, so the input is closed.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setWorkingDirectory(workFolder->path());

    QEventLoop loop;
    connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    connect(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(settings.labToolTimeoutMs);

    process.start(settings.labToolPath, {"-mode", "tcl", "-source", file.fileName(), "-nojournal", "-nolog"});
    process.closeWriteChannel();
    // The process object's signals arrive through this thread's events; the pool thread has
    // no event loop of its own.
    if (!processFinished)
        loop.exec();

    if (!processFinished) {
        disconnect(&process, nullptr, this, nullptr);
        process.KillGroup();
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
    if (processErrorOccurred) {
        res.AddEntry(KsErr::StartupVivadoStartFailed,
                     QString("Failed to start Vivado executable '%1' (process errors : %2)")
                         .arg(settings.labToolPath,
                              QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(processError)));
    }
    res.Append(CheckExitCode());
    if (process.state() != QProcess::NotRunning) {
        process.KillGroup();
        process.waitForFinished(5000);
    }
    return res;
}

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
    if (!workFolder || !workFolder->isValid())
        return VelRes();
    QDir folder(workFolder->path());
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name.startsWith("webtalk", Qt::CaseSensitive))
            folder.remove(name);
    }
    return VelRes();
}

void FpgaUpdateFsm::errorOccurred(QProcess::ProcessError error)
{
    processError = error;
    processErrorOccurred = true;
    processFinished = true;
}

void FpgaUpdateFsm::finished(int code, QProcess::ExitStatus status)
{
    exitCode = qint8(code & 0xFF);
    exitStatus = status;
    processFinished = true;
}
