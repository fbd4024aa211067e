#include "RmTestSupport.h"

#include "resmgmt/RmHwSubUnit.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmLogicUnit.h"
#include "resmgmt/RmUnitLink.h"
#include "server/KsAppFolder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <unistd.h>

FakeOwner::FakeOwner() : logicalUnits(this), sessions(&logicalUnits, this) {}

FakeOwner::~FakeOwner()
{
    sessions.Clear();
    logicalUnits.RemoveAll();
    ClearHwUnitList(hwUnits);
}

VelRes FakeOwner::AddLogicalUnit(RmLogicUnit* unit)
{
    logicalUnits.Append(unit);
    added.append(unit->getUuid());
    return onAdd ? onAdd(unit) : VelRes();
}

void FakeOwner::RemoveLogicalUnit(RmLogicUnit* unit)
{
    removed.append(unit->getUuid());
    logicalUnits.Take(unit);
    delete unit;
}

RmLogicUnit* FakeOwner::GetLogicUnit(quint32 uuid) const
{
    return logicalUnits.Find(uuid);
}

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

void ResetCfgFolder()
{
    QDir(KsAppFolder()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(KsCfgFolder()));
}

QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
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
constexpr uid_t kNobody = 65534;
}

ReadOnlyCfgFolder::ReadOnlyCfgFolder()
{
    QFile::setPermissions(KsCfgFolder(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                             QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    if (geteuid() == 0)
        setfsuid(kNobody);
}

ReadOnlyCfgFolder::~ReadOnlyCfgFolder()
{
    if (geteuid() == 0)
        setfsuid(0);
    QFile::setPermissions(KsCfgFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                             QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                             QFile::ExeOther);
}
