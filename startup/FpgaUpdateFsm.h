#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "startup/FpgaUpdateCfg.h"
#include "startup/KsBoxSettings.h"

#include <QProcess>
#include <QString>
#include <QTextStream>

#include <memory>

class QTemporaryDir;

// One FPGA firmware update on the update's own thread (FpgaUpdate): writes the lab tool's Tcl
// script for the entry, runs the tool on it in a fresh temporary folder, which is its working
// folder, and maps the script's exit code to an error. Made and deleted on that thread.
class FpgaUpdateFsm : public LoggingQObject
{
    Q_OBJECT
public:
    explicit FpgaUpdateFsm(const KsBoxSettings& settings);
    ~FpgaUpdateFsm() override;

    VelRes Run(const FpgaUpdateCfg* entry);

    // The entry's texts and the hardware-server setting against the patterns that keep them
    // inert in the script; the settings' lab-tool path must be absolute.
    static VelRes CheckEntry(const FpgaUpdateCfg& entry, const KsBoxSettings& settings);
    // The script for cfg; its values passed CheckEntry.
    VelRes WriteScript(QTextStream& out);
    VelRes RunScript(const QString& script);
    VelRes CheckExitCode();
    // In the tool's working folder only.
    VelRes RemoveWebtalkFiles();

public slots:
    void errorOccurred(QProcess::ProcessError error);
    void finished(int code, QProcess::ExitStatus status);

private:
    KsBoxSettings settings;
    const FpgaUpdateCfg* cfg = nullptr;
    bool processErrorOccurred = false;
    QProcess::ProcessError processError = QProcess::UnknownError;
    bool processFinished = false;
    qint8 exitCode = 0; // the low 8 bits of the tool's exit code
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    // The tool's working folder, holding the script; removed with all it holds when Run ends.
    std::unique_ptr<QTemporaryDir> workFolder;
};
