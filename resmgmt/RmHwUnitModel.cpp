/*
 * Turns what the probe interfaces report about a unit into the resource-management records, and
 * passes loading, saving and comparing on to the list functions, the logical units and the
 * sessions. It works on two lists: the owner's hwUnits, held by reference, and detected, which
 * this object owns and frees. AppendUnit only adds, so a list that is to be refilled is cleared
 * first; ListsEqual then compares the two. The references must outlive the model.
 */
#include "resmgmt/RmHwUnitModel.h"

#include "kcom/SystemInfo.h"
#include "resmgmt/RmCfgFile.h"
#include "resmgmt/RmHwSubUnit.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmHwUnitList.h"
#include "resmgmt/RmLogicalUnits.h"
#include "resmgmt/RmUnitLink.h"
#include "resmgmt/RmUserSessions.h"
#include "server/KsUuidCounter.h"

namespace {

quint32 NextUuid()
{
    return KsUuidCounter::Instance().Next().getValue();
}

// Copies a record into the plain struct that crosses the interface, so callers hold no pointer
// into the lists. The sub-unit uuids keep sub-unit order.
HwUnitModel::Unit FieldsOf(const RmHwUnit& unit)
{
    HwUnitModel::Unit fields;
    fields.pciBus = unit.getPciBus();
    fields.pciChannel = unit.getPciChannel();
    fields.slotNr = unit.getSlotNr();
    fields.interfaceIndex = unit.getInterfaceIndex();
    fields.uuid = unit.getUuid();
    for (int i = 0; i < unit.getNrOfHwSubUnits(); ++i)
        fields.subUnitUuids.append(unit.GetHwSubUnit(i)->getUuid());
    return fields;
}

} // namespace

RmHwUnitModel::RmHwUnitModel(QList<RmHwUnit*>& hwUnits, RmLogicalUnits& logicalUnits,
                             RmUserSessions& sessions)
    : hwUnits(hwUnits), logicalUnits(logicalUnits), sessions(sessions)
{
}

RmHwUnitModel::~RmHwUnitModel()
{
    // Deletes just the scratch list; the units in hwUnits belong to the owner.
    ClearHwUnitList(detected);
}

void RmHwUnitModel::Install()
{
    // The factory captures nothing and gets the lists as arguments, so it can be stored before any
    // of them exist.
    HwUnitModel::SetFactory([](QList<RmHwUnit*>& hwUnits, RmLogicalUnits& logicalUnits,
                               RmUserSessions& sessions) -> std::unique_ptr<HwUnitModel> {
        return std::make_unique<RmHwUnitModel>(hwUnits, logicalUnits, sessions);
    });
}

void RmHwUnitModel::Clear(List list)
{
    ClearHwUnitList(Of(list));
}

QString RmHwUnitModel::TransceiverTypeName(int32_t type)
{
    static const char* const names[] = {"gtyup", "gthup", "gtyu", "gthu", "gtx"};
    // Both bounds are tested before indexing: type 1 gives "gthup", while -1 and 5 give an empty
    // string. The 5 must follow the length of the table.
    return type >= 0 && type < 5 ? QString(names[type]) : QString();
}

// Builds one unit with a sub-unit, memory segment and link per probe unit info, and returns a copy
// of its fields. The uuid in the given fields is ignored; the returned copy carries the new one.
HwUnitModel::Unit RmHwUnitModel::AppendUnit(List list, const Unit& fields, const SystemInfo& info,
                                            int unitNumber)
{
    auto* unit = new RmHwUnit;
    unit->setPciBus(fields.pciBus);
    unit->setPciChannel(fields.pciChannel);
    unit->setSlotNr(fields.slotNr);
    unit->setInterfaceIndex(fields.interfaceIndex);
    unit->setUuid(NextUuid());
    Of(list).append(unit);

    for (std::size_t i = 0; i < info.NrOfProbeUnitInfos(); ++i) {
        const ProbeUnitInfo& probeUnit = info.ProbeUnitInfoAt(i);
        auto* subUnit = new RmHwSubUnit(unit);
        subUnit->setIndex(quint32(i));
        subUnit->setConnectorNr(quint32(i));
        subUnit->setUuid(NextUuid());
        // Keeps the low 16 bits: a count of 0x10008 would be stored as 8.
        subUnit->setMaxCaptureFifos(probeUnit.getNrOfCaptureUnits() & 0xFFFF);
        for (std::size_t g = 0; g < probeUnit.NrOfChannelGroups(); ++g) {
            const ChannelGroup& group = probeUnit.ChannelGroupAt(g);
            auto* lanes = new RmLaneGroup;
            lanes->setName(QString::fromStdString(group.getName()));
            QList<quint32> indexes;
            for (uint8_t index : group.getIndexes())
                indexes.append(index);
            lanes->setLanes(indexes);
            subUnit->AddLaneGroup(lanes);
        }
        unit->AddHwSubUnit(subUnit);

        RmUnitMemory* memory = subUnit->getUnitMemory();
        // The size must be set before the segment is allocated from it. The segment's number holds
        // the sub-unit index from bit 8 up and unitNumber + 1 below: sub-unit 2 of unit number 0
        // gives 0x201. Numbers stay distinct while unitNumber is below 255. Being derived from
        // position, not from the counter, they repeat when the same hardware is detected again,
        // which ListsEqual needs since segment uuids are compared.
        memory->setMemorySize(quint32(probeUnit.getMemory()));
        // Never fails: the one segment fills the memory exactly.
        memory->AllocateSegment(quint32(i) << 8 | quint32(unitNumber + 1), memory->getMemorySize());
        auto* link = new RmUnitLink(memory);
        // The link takes its segment's uuid instead of one from NextUuid, tying the two together.
        link->setUuid(memory->getSegment(0)->getUuid());
        link->setMaxLineRate(quint64(probeUnit.getMaxLineRate()));
        // Sums the lanes over the physical cages: two cages of 4 lanes give 8, no cage gives 0.
        quint32 transceivers = 0;
        for (std::size_t c = 0; c < probeUnit.NrOfPhysicalCages(); ++c)
            transceivers += probeUnit.PhysicalCageAt(c).getNrOfLanes();
        link->setMaxTransceivers(transceivers);
        link->setMaxCaptureFifos(subUnit->getMaxCaptureFifos());
        link->setTranscevierType(TransceiverTypeName(probeUnit.getTransceiverType()));
        subUnit->AddUnitLink(link);
    }
    return FieldsOf(*unit);
}

VelRes RmHwUnitModel::LoadHwUnitsCfg()
{
    // The leading :: picks the free function; inside the class the plain name would find this
    // member, which takes no list.
    return ::LoadHwUnitsCfg(hwUnits);
}

VelRes RmHwUnitModel::SaveHwUnitsCfg()
{
    return ::SaveHwUnitsCfg(hwUnits);
}

bool RmHwUnitModel::ListsEqual() const
{
    return HwUnitListsEqual(hwUnits, detected);
}

void RmHwUnitModel::RetireCfgFiles()
{
    RetireRmCfgFiles();
}

VelRes RmHwUnitModel::LoadLogicalUnits()
{
    return logicalUnits.Load();
}

VelRes RmHwUnitModel::LoadSessions()
{
    return sessions.Load();
}

bool RmHwUnitModel::FindUnit(qint16 pciChannel, Unit& unit) const
{
    const RmHwUnit* found = FindHwUnit(hwUnits, pciChannel);
    // On a miss the caller's unit is left as it was.
    if (!found)
        return false;
    unit = FieldsOf(*found);
    return true;
}

int RmHwUnitModel::Count(List list) const
{
    return list == List::Model ? hwUnits.size() : detected.size();
}

void RmHwUnitModel::SetDrpFolders(const std::function<QString(const QString& pciBus)>& folderOf)
{
    // Only the owner's units get a folder; detected ones keep none.
    for (RmHwUnit* unit : hwUnits)
        unit->setDrpFolder(folderOf(unit->getPciBus()));
}
