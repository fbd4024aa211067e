/*
 * These helpers build resource management in memory for tests and control the cfg folder on disk.
 * FakeOwner stands in for the owner that the logical units and sessions call back, and records
 * what passes through it. MakeHwUnit supplies the hardware those lists refer to. The file helpers
 * share the folder named by KsCfgFolder(). ReadOnlyCfgFolder first holds a PermissionsApply, then
 * takes away the folder's write bits, and undoes both in reverse order.
 */
#include "RmTestSupport.h"

#include "common/KsAppFolder.h"
#include "resmgmt/RmHwSubUnit.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmLogicUnit.h"
#include "resmgmt/RmUnitLink.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

FakeOwner::FakeOwner() : logicalUnits(this), sessions(&logicalUnits, this) {}

FakeOwner::~FakeOwner()
{
    // Sessions go first because they were built over logicalUnits, and the hardware units that the
    // logical units refer to go last. hwUnits is a QList of raw pointers and would free nothing by
    // itself.
    sessions.Clear();
    logicalUnits.RemoveAll();
    ClearHwUnitList(hwUnits);
}

// The unit is listed and recorded before onAdd is asked, so an error answer leaves it in the list.
VelRes FakeOwner::AddLogicalUnit(RmLogicUnit* unit)
{
    logicalUnits.Append(unit);
    added.append(unit->getUuid());
    return onAdd ? onAdd(unit) : VelRes();
}

void FakeOwner::RemoveLogicalUnit(RmLogicUnit* unit)
{
    // The uuid is read while the unit still exists, and the list gives the unit up before the
    // delete.
    removed.append(unit->getUuid());
    logicalUnits.Take(unit);
    delete unit;
}

RmLogicUnit* FakeOwner::GetLogicUnit(quint32 uuid) const
{
    return logicalUnits.Find(uuid);
}

// The caller owns the returned unit. Each shape's position becomes its index and connector number,
// so two shapes get connectors 0 and 1.
RmHwUnit* MakeHwUnit(const QString& pciBus, qint16 pciChannel, qint16 slotNr, quint32 uuid,
                     const QList<SubUnitShape>& subUnits)
{
    auto* unit = new RmHwUnit();
    unit->setPciBus(pciBus);
    unit->setPciChannel(pciChannel);
    unit->setInterfaceIndex(pciChannel);
    unit->setSlotNr(slotNr);
    unit->setUuid(uuid);
    for (int i = 0; i < subUnits.size(); ++i) {
        const SubUnitShape& shape = subUnits.at(i);
        auto* subUnit = new RmHwSubUnit(unit);
        subUnit->setIndex(quint32(i));
        subUnit->setConnectorNr(quint32(i));
        subUnit->setUuid(shape.uuid);
        subUnit->setMaxCaptureFifos(shape.captureFifos);
        subUnit->getUnitMemory()->setMemorySize(shape.memorySize);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function
        // that returns a value.
        EXPECT_FALSE(subUnit->getUnitMemory()->AllocateSegment(shape.linkUuid, shape.memorySize).HasError());
        auto* link = new RmUnitLink(subUnit->getUnitMemory());
        link->setUuid(shape.linkUuid);
        link->setMaxLineRate(shape.maxLineRate);
        link->setMaxTransceivers(shape.maxTransceivers);
        link->setMaxCaptureFifos(shape.captureFifos);
        link->setTranscevierType(shape.transceiverType);
        subUnit->AddUnitLink(link);
        unit->AddHwSubUnit(subUnit);
    }
    return unit;
}

// The whole folder named by KsAppFolder() is deleted, not just the cfg folder in it.
void ResetCfgFolder()
{
    QDir(KsAppFolder()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(KsCfgFolder()));
}

QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened and an empty file both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray Golden(const QString& name)
{
    const QByteArray bytes = ReadBytes(QString(RM_GOLDEN_DIR) + "/" + name);
    EXPECT_FALSE(bytes.isEmpty()) << "golden file " << name.toStdString();
    return bytes;
}

QList<quint32> Codes(const VelRes& res)
{
    QList<quint32> codes;
    for (int i = 0; i < res.Count(); ++i)
        codes.append(res.At(i)->getCode());
    return codes;
}

namespace {

// The calling thread's capabilities (they are a thread's own); false when they cannot be read.
bool Capabilities(__user_cap_data_struct (&data)[2])
{
    // Version 3 passes 64 capability bits as two 32-bit words, hence the array of two; pid 0 means
    // the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool SetCapabilities(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

PermissionsApply::PermissionsApply(What what)
{
    __user_cap_data_struct data[2] = {};
    if (!Capabilities(data)) {
        ADD_FAILURE() << "the thread's capabilities cannot be read";
        return;
    }
    // Only the effective set is lowered. The permitted set stays as it was, which lets the
    // destructor raise the bits again.
    effective[0] = data[0].effective;
    effective[1] = data[1].effective;
    // Both below 32: they lie in the first word.
    data[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    if (what == ReadsAndWrites)
        data[0].effective &= ~(1u << CAP_DAC_READ_SEARCH);
    if (!SetCapabilities(data)) {
        ADD_FAILURE() << "the capabilities that override file permissions cannot be left";
        return;
    }
    // Set last, so the destructor restores nothing after a failed set-up.
    taken = true;
}

PermissionsApply::~PermissionsApply()
{
    if (!taken)
        return;
    __user_cap_data_struct data[2] = {};
    if (!Capabilities(data))
        return;
    data[0].effective = effective[0];
    data[1].effective = effective[1];
    EXPECT_TRUE(SetCapabilities(data)) << "the thread's capabilities did not come back";
}

ReadOnlyCfgFolder::ReadOnlyCfgFolder()
{
    QFile::setPermissions(KsCfgFolder(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                             QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // Refused as it would be to the code under test, or the test would prove nothing.
    QFile probe(KsCfgFolder() + "/.writable");
    if (probe.open(QIODevice::WriteOnly)) {
        probe.remove();
        ADD_FAILURE() << "the cfg folder " << KsCfgFolder().toStdString() << " is still writable";
    }
}

ReadOnlyCfgFolder::~ReadOnlyCfgFolder()
{
    // Runs before the member gives the capabilities back; the folder's owner may change its mode
    // without them. The result is a fixed rwxr-xr-x, not the mode found earlier.
    QFile::setPermissions(KsCfgFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                             QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                             QFile::ExeOther);
}
