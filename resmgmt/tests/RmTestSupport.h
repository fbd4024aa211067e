#pragma once

#include "resmgmt/RmHwUnitList.h"
#include "resmgmt/RmLogicalUnits.h"
#include "resmgmt/RmResourceOwner.h"
#include "resmgmt/RmUserSessions.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Resource management as far as the logical units and the sessions see it: a hardware-unit
// list, the two lists, and a record of what was handed on, taken back and logged.
class FakeOwner : public RmResourceOwner
{
public:
    FakeOwner();
    ~FakeOwner();

    VelRes AddLogicalUnit(RmLogicUnit* unit) override;
    void RemoveLogicalUnit(RmLogicUnit* unit) override;
    const QList<RmHwUnit*>& getHwUnits() const override { return hwUnits; }
    RmLogicUnit* GetLogicUnit(quint32 uuid) const override;
    void LogCfgNote(const QString& text) override { notes.append(text); }

    QList<RmHwUnit*> hwUnits;
    RmLogicalUnits logicalUnits;
    RmUserSessions sessions;
    QList<quint32> added;
    QList<quint32> removed;
    QStringList notes;
    // The announcement's answer for a unit; none by default.
    std::function<VelRes(const RmLogicUnit*)> onAdd;
};

// One sub-unit as a probe interface builds it: one segment over the whole memory and one link
// whose uuid is the segment's.
struct SubUnitShape
{
    quint32 uuid = 0;
    quint32 memorySize = 512;
    quint32 captureFifos = 2;
    quint32 linkUuid = 0;
    quint64 maxLineRate = 10312500000ull;
    quint32 maxTransceivers = 4;
    QString transceiverType = "gtyup";
};

RmHwUnit* MakeHwUnit(const QString& pciBus, qint16 pciChannel, qint16 slotNr, quint32 uuid,
                     const QList<SubUnitShape>& subUnits);

// A fresh, empty cfg folder.
void ResetCfgFolder();
QByteArray ReadBytes(const QString& path);
void WriteBytes(const QString& path, const QByteArray& bytes);
QByteArray Golden(const QString& name);
QList<quint32> Codes(const VelRes& res);

// The file permissions hold on the calling thread while this lives, also for a test run as
// root (or with root's file capabilities): the capabilities that override them (writes; reads
// and searches too with ReadsAndWrites) leave the thread's effective set and come back at the
// end. The test's own files stay its user's: neither the umask nor the modes of the folders
// above the temporary folder matter, as they would to another user.
class PermissionsApply
{
public:
    enum What
    {
        Writes,
        ReadsAndWrites,
    };
    explicit PermissionsApply(What what);
    ~PermissionsApply();
    PermissionsApply(const PermissionsApply&) = delete;
    PermissionsApply& operator=(const PermissionsApply&) = delete;

private:
    bool taken = false;
    quint32 effective[2] = {};
};

// The cfg folder refuses writes while this lives (r-x, with PermissionsApply(Writes)), and its
// files can still be read; a set-up that leaves it writable fails the test.
class ReadOnlyCfgFolder
{
public:
    ReadOnlyCfgFolder();
    ~ReadOnlyCfgFolder();

private:
    PermissionsApply permissions{PermissionsApply::Writes};
};

// The child process of the kill test: saves the three files in a loop.
int RunCfgWriter(const QString& dataHome);
