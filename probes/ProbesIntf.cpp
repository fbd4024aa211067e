/*
 * Runs the hardware exchanges and builds the model that the local and remote interfaces share. A
 * caller sends a command through SendAndWait and sleeps until HwMsgHandler, called with a received
 * message, matches the pending sequence number and wakes it. A system-information reply is stored
 * on the way, and BuildSubUnits later turns that record into sub-units, memories and links. Init
 * must therefore have supplied the record before such an exchange, and a derived class must have
 * made the link before Open.
 */
#include "probes/ProbesIntf.h"

#include "common/KsErrorCodes.h"
#include "common/KsUuidCounter.h"
#include "hwlink/core/KComIntf.h"
#include "hwlink/embsw/VirtualProbe.h"
#include "hwlink/msg/HwMsgCmdAck.h"
#include "hwlink/msg/HwMsgSystemInfo.h"
#include "hwlink/unit/KComLink.h"
#include "kcom/KComAction.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/RmHwSubUnit.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmSystemInfo.h"
#include "resmgmt/RmUnitLink.h"

#include <QDeadlineTimer>

namespace {

QString TransceiverTypeName(int32_t type)
{
    switch (type) {
    case 0:
        return QStringLiteral("gtyup");
    case 1:
        return QStringLiteral("gthup");
    case 2:
        return QStringLiteral("gtyu");
    case 3:
        return QStringLiteral("gthu");
    case 4:
        return QStringLiteral("gtx");
    default:
        // An unlisted type yields a null string, so the unit link gets no type name.
        return QString();
    }
}

} // namespace

ProbesIntf::ProbesIntf(QObject* parent) : LoggingQObject(parent) {}

ProbesIntf::~ProbesIntf() = default;

VelRes ProbesIntf::Open()
{
    // The sink is set before the link opens, so that whatever arrives during opening already has a
    // receiver.
    link->setSink(&router);
    return link->Open();
}

void ProbesIntf::Close()
{
    ClearVirtualProbes();
    // Leaves the link null, so a later Open needs a new one made first.
    link.reset();
}

VelRes ProbesIntf::Init(QList<RmHwUnit*>* hwUnits, RmLogicalUnits* logicalUnits, RmUserSessions* userSessions,
                        RmSystemInfo* systemInfo)
{
    this->hwUnits = hwUnits;
    this->logicalUnits = logicalUnits;
    this->userSessions = userSessions;
    this->systemInfo = systemInfo;
    return VelRes();
}

void ProbesIntf::setResourceManagement(ResourceManagement* value)
{
    resourceManagement = value;
    router.setResourceManagement(value);
}

bool ProbesIntf::GetUsbProbeState(bool& connected, bool&, QString&, quint32&, quint32&)
{
    return connected;
}

void ProbesIntf::GetUsbProbeInfo(QString& serialNumber, quint32& fpgaRevision, quint32& fpgaBuild,
                                 bool& isPageFactory, bool& isPageGolden)
{
    // Without resource management the five outputs keep the caller's values.
    if (!resourceManagement)
        return;
    const SystemInfo info = resourceManagement->getSystemInfo();
    serialNumber = QString::fromStdString(info.getSerialNumber());
    fpgaRevision = info.GetFpgaRevision();
    fpgaBuild = info.GetFpgaBuild();
    isPageFactory = info.FpgaBuildBit14();
    isPageGolden = info.FpgaBuildBit15();
}

VelRes ProbesIntf::ProgramFlash(quint32 target, bool start, bool last, quint32 address,
                                const QByteArray& data)
{
    // A virtual call: a derived interface with a probe writes the chunk in its own override.
    return WriteFirmwarePage(target, start, last, address, data);
}

VelRes ProbesIntf::WriteFirmwarePage(quint32 target, bool, bool, quint32 address, const QByteArray&)
{
    return NoProbeInUse(target, address);
}

VelRes ProbesIntf::NoProbeInUse(quint32 target, quint32 address)
{
    VelRes res;
    // The address is padded to eight hex digits: 0x1f00 reads 0x00001f00.
    res.AddEntry(KsErr::ProbeFwPageWriteFailed,
                 QString("No probe is in use: nothing to program (target %1, address 0x%2).")
                     .arg(target)
                     .arg(address, 8, 16, QChar('0')));
    return res;
}

KComIntf* ProbesIntf::GetKComIntfOfUnit(const RmHwUnit* unit)
{
    return unit ? GetKComIntf(unit->getInterfaceIndex()) : nullptr;
}

ProbesIntf::Reply ProbesIntf::SendAndWait(const KComCmd& cmd, KComIntf* kcom, unsigned long timeoutMs)
{
    QMutexLocker lock(&mutex);
    pendingSequenceNr = cmd.getSequenceNr();
    // Clears the previous outcome, which would otherwise end the wait below at once.
    reply = Reply();
    kcom->Encode(cmd);
    QDeadlineTimer deadline{qint64(timeoutMs)};
    // The loop absorbs spurious wake-ups, and the fixed deadline keeps them from extending the
    // total wait. Waiting releases the mutex, which lets HwMsgHandler record the reply.
    while (!reply.answered && !deadline.hasExpired())
        replied.wait(&mutex, deadline);
    return reply;
}

void ProbesIntf::HwMsgHandler(HwMsg* msg)
{
    if (!msg || msg->getHandled())
        return;
    const qint32 type = msg->getType();
    if (type != HwMsgCmdAck::kType && type != HwMsgSystemInfo::kType)
        return;
    bool matched = false;
    {
        QMutexLocker lock(&mutex);
        // Zero means idle, so a message numbered 0 must not count as a reply.
        if (pendingSequenceNr != 0 && msg->getSequenceNr() == pendingSequenceNr) {
            if (type == HwMsgCmdAck::kType) {
                reply.acknowledged = isa<HwMsgCmdAck>(msg) && cast<HwMsgCmdAck>(msg)->getSuccess();
            } else {
                // Stored before the waiter wakes, so the caller can build the model from it as
                // soon as SendAndWait returns.
                if (systemInfo && isa<HwMsgSystemInfo>(msg))
                    systemInfo->Set(cast<HwMsgSystemInfo>(msg)->getSystemInfo());
                reply.acknowledged = isa<HwMsgSystemInfo>(msg);
            }
            reply.answered = true;
            // A second message with the same number no longer matches and stays unhandled for
            // other receivers.
            pendingSequenceNr = 0;
            replied.wakeOne();
            matched = true;
        }
    }
    if (matched)
        msg->setHandled(true);
}

void ProbesIntf::ClearVirtualProbes()
{
    while (!virtualProbes.empty()) {
        auto first = virtualProbes.begin();
        VirtualProbe* probe = first->second;
        probe->Close();
        // Erased before the delete, so the map never holds a dangling pointer.
        virtualProbes.erase(first);
        delete probe;
    }
}

void ProbesIntf::BuildSubUnits(quint32 unitNumber, RmHwUnit* unit)
{
    // A copy, so the loop works on one consistent report even if the record is replaced meanwhile.
    const SystemInfo info = systemInfo ? systemInfo->Get() : SystemInfo();
    for (size_t i = 0; i < info.NrOfProbeUnitInfos(); ++i) {
        const ProbeUnitInfo& probeUnit = info.ProbeUnitInfoAt(i);
        auto* subUnit = new RmHwSubUnit(unit);
        subUnit->setIndex(quint32(i));
        subUnit->setConnectorNr(quint32(i));
        subUnit->setUuid(KsUuidCounter::Instance().Next().getValue());
        // Keeps the low 16 bits: 0x10004 gives 4.
        subUnit->setMaxCaptureFifos(probeUnit.getNrOfCaptureUnits() & 0xFFFF);
        for (size_t g = 0; g < probeUnit.NrOfChannelGroups(); ++g) {
            const ChannelGroup& group = probeUnit.ChannelGroupAt(g);
            auto* laneGroup = new RmLaneGroup();
            laneGroup->setName(QString::fromStdString(group.getName()));
            QList<quint32> lanes;
            for (uint8_t lane : group.getIndexes())
                lanes << lane;
            laneGroup->setLanes(lanes);
            subUnit->AddLaneGroup(laneGroup);
        }
        unit->AddHwSubUnit(subUnit);
        emit Log(QString("Forcing HwSubUnit %1 connector value to %2.").arg(subUnit->getUuid()).arg(i),
                 VelLog::Debug, false);

        RmUnitMemory* memory = subUnit->getUnitMemory();
        memory->setMemorySize(quint32(quint64(probeUnit.getMemory()) & 0xFFFFFFFFu));
        // The sub-unit index sits above the low byte: index 1 with unitNumber 1 gives 0x102. Ids
        // stay distinct while unitNumber + 1 fits in that byte.
        memory->AllocateSegment((quint32(i) << 8) | (unitNumber + 1), memory->getMemorySize());

        auto* unitLink = new RmUnitLink(memory);
        // Must follow AllocateSegment, since the link takes the first segment's id, or 0 when
        // there is none.
        unitLink->setUuid(memory->getNrOfSegments() > 0 ? memory->getSegment(0)->getUuid() : 0);
        unitLink->setMaxLineRate(quint64(probeUnit.getMaxLineRate()));
        // Lanes are summed over the cages: two cages of four lanes give 8.
        quint32 transceivers = 0;
        for (size_t c = 0; c < probeUnit.NrOfPhysicalCages(); ++c)
            transceivers += probeUnit.PhysicalCageAt(c).getNrOfLanes();
        unitLink->setMaxTransceivers(transceivers);
        unitLink->setMaxCaptureFifos(subUnit->getMaxCaptureFifos());
        unitLink->setTranscevierType(TransceiverTypeName(probeUnit.getTransceiverType()));
        subUnit->AddUnitLink(unitLink);
    }
}
