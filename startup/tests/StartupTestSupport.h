#pragma once

#include "base/LoggingQObject.h"
#include "hwlink/pcie/PciBoardAccess.h"
#include "platform/xdma/SimBootloader.h"
#include "startup/KsBoxSettings.h"
#include "startup/KsStartupCfg.h"
#include "startup/StartupPciSlotCfg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

// Every entry of a result, reported or not, for failure messages.
inline std::string Dump(const VelRes& res)
{
    QStringList texts;
    // Codes are padded to eight hex digits, so 0x55 prints as 0x00000055.
    for (int i = 0; i < res.Count(); ++i)
        texts << QString("0x%1 %2").arg(res.At(i)->getCode(), 8, 16, QChar('0')).arg(res.At(i)->getText());
    return texts.join(" | ").toStdString();
}

// Replaces the application folder's StartUp.cfg.
inline void WriteStartupCfg(const QByteArray& text)
{
    const QString path = KsStartupCfg::FilePath();
    // Opening a file for writing does not create its folders, so they have to exist first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    QFile file(path);
    // A failed ASSERT_TRUE leaves only this function; the calling test runs on unless it checks
    // for the fatal failure itself.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(text);
}

inline QString XmlAttr(const char* name, const QString& value)
{
    QString escaped = value;
    // The ampersand has to go first: replaced later, it would escape the entities the other two
    // replacements bring in, and a quote would end up as &amp;quot; instead of &quot;.
    escaped.replace('&', "&amp;").replace('"', "&quot;").replace('<', "&lt;");
    // Passing both arguments in one arg() call fills both places in a single pass, so a value that
    // itself holds %1 or %2 is left as it is.
    return QString(" %1=\"%2\"").arg(name, escaped);
}

// StartUp.cfg with these PciSlot entries.
inline QByteArray StartupCfgXml(const QList<StartupPciSlotCfg>& pciSlots)
{
    QString text = QString("<Root id=\"%1\">\n").arg(KsStartupCfg::kFileKindId);
    for (const StartupPciSlotCfg& slot : pciSlots) {
        text += " <PciSlot" + XmlAttr("bus", slot.bus) + XmlAttr("slot", slot.slot) + ">\n";
        for (const StartupFpgaCfg& fpga : slot.fpgas) {
            text += "  <Fpga>\n";
            for (const FpgaUpdateCfg& f : fpga.firmware)
                text += "   <Firmware" + XmlAttr("disabled", f.disabled ? "1" : "0") +
                        XmlAttr("revision", f.revision.ToString()) + XmlAttr("jtagTarget", f.jtagTarget) +
                        XmlAttr("jtagFreq", QString::number(f.jtagFreq)) + XmlAttr("bitFile", f.bitFile) +
                        XmlAttr("hwDevice", f.hwDevice) + "/>\n";
            for (const SwUpdateCfg& s : fpga.embeddedSw)
                text += "   <EmbeddedSw" + XmlAttr("disabled", s.disabled ? "1" : "0") +
                        XmlAttr("revision", s.revision.ToString()) + XmlAttr("firmwareFile", s.firmwareFile) +
                        "/>\n";
            // An empty folder leaves the element out altogether, while a disabled firmware or
            // software entry is still written, with its disabled attribute set to 1.
            if (!fpga.drpFolder.isEmpty())
                text += "   <TransceiverDrp" + XmlAttr("folder", fpga.drpFolder) + "/>\n";
            text += "  </Fpga>\n";
        }
        text += " </PciSlot>\n";
    }
    return (text + "</Root>\n").toUtf8();
}

// Collects the log lines of an object tree whose root it is given as parent; lives on the
// test's thread.
class LogRecorder : public LoggingQObject
{
public:
    LogRecorder()
    {
        // The recorder listens to its own Log signal and keeps text and type in order of arrival;
        // the signal's third argument is dropped.
        connect(this, &LoggingQObject::Log, this,
                [this](const QString& text, VelLog::MessageType type, bool) {
                    lines.append({text, type});
                });
    }

    QStringList Texts() const
    {
        QStringList texts;
        for (const auto& line : lines)
            texts << line.first;
        return texts;
    }
    // Compares whole lines, so a message logged with a trailing newline must be asked for with it.
    bool Has(const QString& text) const { return Texts().contains(text); }
    // Index of the first line that holds part, -1 when none.
    int IndexOf(const QString& part) const
    {
        for (int i = 0; i < lines.size(); ++i) {
            if (lines[i].first.contains(part))
                return i;
        }
        return -1;
    }
    // Gives the type of the first line equal to text. When there is none the test is marked as
    // failed, and Debug is returned only so that the caller can go on.
    VelLog::MessageType TypeOf(const QString& text) const
    {
        for (const auto& line : lines) {
            if (line.first == text)
                return line.second;
        }
        ADD_FAILURE() << "no log line " << text.toStdString();
        return VelLog::Debug;
    }
    // Messages may span several lines themselves; the bar marks where each entry after the first
    // begins.
    QString Joined() const { return Texts().join("\n|"); }

    QList<QPair<QString, VelLog::MessageType>> lines;
};

// A copy of the lab-tool stand-in in a folder of its own, with its side file.
class LabTool
{
public:
    // Uses EXPECT rather than ASSERT because gtest's fatal assertions return from the function,
    // which a constructor does not allow.
    LabTool()
    {
        EXPECT_TRUE(folder.isValid());
        for (const char* name : {"vivado_lab", "stubs.tcl"}) {
            const QString target = folder.filePath(name);
            EXPECT_TRUE(QFile::copy(QString(ULS_LABTOOL_STANDIN_DIR) + "/" + name, target)) << name;
            // A copy takes over the permissions of its source, so the right to execute is set
            // explicitly.
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }

    QString Path() const { return folder.filePath("vivado_lab"); }

    // Replaces the whole side file; texts of earlier calls are not kept.
    void SetSide(const QString& text)
    {
        QFile file(folder.filePath("standin.cfg"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    // What the last run left behind: argv.log, cwd.log, script.tcl, calls.log.
    QString Left(const QString& name) const
    {
        // A missing file and an empty one both give an empty string; Ran() is the way to tell
        // whether argv.log exists at all.
        QFile file(folder.filePath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    bool Ran() const { return QFile::exists(folder.filePath("argv.log")); }

    KsBoxSettings Settings() const
    {
        KsBoxSettings settings;
        settings.labToolPath = Path();
        settings.hwServerAddress = "localhost:3121";
        settings.labToolTimeoutMs = 20000;
        settings.swUpdateTiming = ShortTiming();
        return settings;
    }

    // The update's waits shortened a hundredfold in their limits and pauses.
    static SwUpdateTiming ShortTiming()
    {
        // Static, so that tests of the software update can take these times without copying the
        // lab tool.
        SwUpdateTiming timing;
        timing.resetPauseMs = 5;
        // The 300 ms limits show up in the expected "Timed out after 300 ms" texts of the software
        // update tests; change both together.
        timing.resetTimeoutMs = 300;
        timing.readyTimeoutMs = 300;
        timing.doneTimeoutMs = 300;
        timing.donePauseMs = 2;
        timing.startTimeoutMs = 300;
        timing.startPauseMs = 2;
        return timing;
    }

    QTemporaryDir folder;
};

// A board for the start-up: the bootloader model for the embedded software and a firmware
// revision register 0x10.
class SimBoardAccess : public PciBoardAccess
{
public:
    explicit SimBoardAccess(quint32 firmwareRevision = 0x01050000, bool running = true,
                            quint16 software = 0x0204)
        : bootloader(running, software), firmwareRevision(firmwareRevision)
    {
    }

    quint32 ReadRegister(quint32 address, quint32& value) override
    {
        // The firmware revision is answered and counted here and never reaches the bootloader
        // model; every other address does.
        if (address == HwRevision::kRegister) {
            ++firmwareReads;
            value = firmwareRevision;
            return 0;
        }
        return bootloader.ReadRegister(address, value);
    }
    quint32 WriteRegister(quint32 address, quint32 value) override
    {
        return bootloader.WriteRegister(address, value);
    }
    quint32 Write(const quint8* buffer, quint32 length) override
    {
        // The page is recorded before the model judges it, so a page whose write fails is counted
        // too.
        pages.emplace_back(buffer, buffer + length);
        return bootloader.Write(buffer, length);
    }

    SimBootloader bootloader;
    quint32 firmwareRevision;
    int firmwareReads = 0;
    std::vector<std::vector<quint8>> pages; // every page written, as written
};
