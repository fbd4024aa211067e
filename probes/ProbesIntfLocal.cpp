#include "probes/ProbesIntfLocal.h"

#include "common/KsDbgCfg.h"
#include "common/KsErrorCodes.h"
#include "common/KsUuidCounter.h"
#include "hwlink/core/KComIntf.h"
#include "hwlink/embsw/VirtualProbeLocal.h"
#include "hwlink/msg/HwMsgGenericMsg.h"
#include "hwlink/unit/KComLinkFctCall.h"
#include "hwlink/usb/UsbDriverIntfFtdi.h"
#include "hwlink/usb/UsbIntfLinux.h"
#include "kcom/KComCommands.h"
#include "platform/usbplug/UsbPlug.h"
#include "probes/KsCmdUsbProbeEvent.h"
#include "probes/ProbesNotifyIntf.h"
#include "resmgmt/ResourceManagement.h"
#include "resmgmt/RmCfgFile.h"
#include "resmgmt/RmHwSubUnit.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmHwUnitList.h"
#include "resmgmt/RmLogicalUnits.h"
#include "resmgmt/RmUserSessions.h"
#include "startup/KsStartup.h"
#include "startup/KsStartupFeedback.h"
#include "startup/KsStartupUsb.h"

#include <QtConcurrent>

#include <algorithm>

namespace {

// The send callback of the probe's encoder: the frame goes into the probe software's host
// mailbox.
int SendToVirtualProbe(void* context, const uint8_t* bytes, uint32_t length)
{
    return static_cast<VirtualProbeLocal*>(context)->SendEmbSwCmd(bytes, length);
}

// A copy of the detected sub-unit's lane groups for the stored one, which has none.
void TakeLaneGroups(const RmHwSubUnit& detected, RmHwSubUnit& stored)
{
    for (int g = 0; g < detected.getNrOfLaneGroups(); ++g) {
        const RmLaneGroup* group = detected.getLaneGroup(g);
        auto* copy = new RmLaneGroup();
        copy->setName(group->getName());
        copy->setLanes(group->getLanes());
        stored.AddLaneGroup(copy);
    }
}

// The flash targets of a request (0, 1, 2) as the probe software numbers them.
int32_t FlashTarget(quint32 target)
{
    return target <= 2 ? int32_t(target) + 1 : 0;
}

} // namespace

ProbesIntfLocal::ProbesIntfLocal(QObject* parent, std::unique_ptr<UsbIntf> watcher)
    : ProbesIntf(parent), hotPlug(std::move(watcher))
{
    if (!hotPlug)
        hotPlug = std::make_unique<UsbIntfLinux>(QString::fromStdString(UsbPlug::DeviceFolder()));
    UsbIntf::RegisterTypes();
    connect(hotPlug.get(), &UsbIntf::DeviceConnected, this, &ProbesIntfLocal::OnDeviceConnected);
    connect(hotPlug.get(), &UsbIntf::DeviceDisconnected, this, &ProbesIntfLocal::OnDeviceDisconnected);
    connect(hotPlug.get(), &UsbIntf::Log, this, &ProbesIntfLocal::Log);
}

ProbesIntfLocal::~ProbesIntfLocal() = default;

VelRes ProbesIntfLocal::Open()
{
    link = std::make_unique<KComLinkFctCall>();
    VelRes res = ProbesIntf::Open();
    hotPlug->Start();
    return res;
}

void ProbesIntfLocal::Close()
{
    // A start-up uses the probe and the parts it reports to.
    startups.waitForFinished();
    {
        QMutexLocker lock(&useMutex);
        ProbesIntf::Close();
        CloseUsbProbeLocked();
    }
    hotPlug.reset();
}

int ProbesIntfLocal::OnDeviceConnected(UsbIntf::Vendor vendor)
{
    auto cmd = std::make_unique<KsCmdUsbProbeEvent>();
    cmd->setAttached(true);
    cmd->setVendor(vendor);
    if (cmdSink)
        cmdSink->QueueCmd(std::move(cmd));
    return 0;
}

int ProbesIntfLocal::OnDeviceDisconnected(UsbIntf::Vendor vendor)
{
    auto cmd = std::make_unique<KsCmdUsbProbeEvent>();
    cmd->setDetached(true);
    cmd->setVendor(vendor);
    if (cmdSink)
        cmdSink->QueueCmd(std::move(cmd));
    return 0;
}

VelRes ProbesIntfLocal::OpenUsbProbe()
{
    QMutexLocker lock(&useMutex);
    VelRes res;
    const QList<UsbDeviceInfo> devices = hotPlug ? hotPlug->DeviceList() : QList<UsbDeviceInfo>();
    if (devices.isEmpty()) {
        res.AddError(KsErr::UsbDevNotFound);
        return res;
    }
    // A second attach while a probe is in use: the one in use goes first, so that no driver is
    // lost unclosed.
    if (usbDriver)
        CloseUsbProbeLocked();
    if (devices.first().vendor == UsbIntf::Ftdi) {
        usbDriver = std::make_unique<UsbDriverIntfFtdi>();
        usbOpening = ++openings;
        // The samples and the data pipe's messages, on the driver's own thread.
        usbDriver->setSink(&router);
        connect(usbDriver.get(), &UsbDriverIntf::Log, this, &ProbesIntfLocal::Log);
        res.Append(usbDriver->Open());
    }
    return res;
}

VelRes ProbesIntfLocal::CloseUsbProbe()
{
    QMutexLocker lock(&useMutex);
    return CloseUsbProbeLocked();
}

VelRes ProbesIntfLocal::CloseUsbProbeLocked()
{
    ClearVirtualProbes();
    if (usbDriver) {
        usbDriver->Close();
        usbDriver.reset();
    }
    usbOpening = 0;
    return VelRes();
}

bool ProbesIntfLocal::GetUsbProbeState(bool& attached, bool& detached, QString& name, quint32& vendorId,
                                       quint32& productId)
{
    QMutexLocker lock(&useMutex);
    attached = usbDriver != nullptr;
    detached = false;
    if (usbDriver) {
        name = usbDriver->Description();
        vendorId = quint32(usbDriver->VendorId());
        productId = quint32(usbDriver->ProductId());
    }
    return attached;
}

VelRes ProbesIntfLocal::UsbProbeAttached()
{
    // An attach while a probe is open replaces it: the capture ports let go of its encoder
    // first.
    router.DetachProbe();
    VelRes res = OpenUsbProbe();
    if (res.HasError()) {
        LogIfUnreported(res, VelLog::CriticalError);
        return res;
    }
    const quint64 opening = getUsbOpening();
    startups.addFuture(QtConcurrent::run([this, opening] { ProbeStartup(opening); }));
    return res;
}

void ProbesIntfLocal::ProbeStartup(quint64 opening)
{
    KsStartupFeedback feedback;
    VelRes res;
    {
        // Made on this pool thread: it logs through the probe interface without being its child.
        KsStartupUsb startup(this);
        res = startup.Run(false, &feedback);
        if (res.HasError())
            LogIfUnreported(res, VelLog::CriticalError);
        if (resourceManagement) {
            res.Append(resourceManagement->LoadResources());
            if (!res.HasError())
                res.Append(StartUp(&startup));
        }
    }
    if (res.HasError()) {
        // Reported as the probe software reports a failure: logged, and to the clients.
        auto msg = std::make_unique<HwMsgGenericMsg>();
        msg->setMsgType(StatusSeverity::Critical);
        if (res.Count() > 0) {
            msg->setErrCode(res.At(0)->getCode());
            msg->setMessage(res.At(0)->getText());
        }
        router.TakeMsg(std::move(msg));
        return;
    }
    if (!notify)
        return;
    // The probe may have gone while this ran (its detach notice is out, its driver closed) or
    // a newer attach may have replaced its driver: then there is nothing to announce here.
    std::lock_guard<std::mutex> lock(usbEventMutex);
    QString name;
    quint32 vendorId = 0;
    quint32 productId = 0;
    if (GetOpenedUsbProbe(opening, name, vendorId, productId))
        notify->SendUsbProbeEvent(true, false, name, vendorId, productId);
}

VelRes ProbesIntfLocal::UsbProbeDetached()
{
    VelRes res;
    if (!notify)
        return res;
    std::lock_guard<std::mutex> lock(usbEventMutex);
    quint64 opening = 0;
    {
        QMutexLocker use(&useMutex);
        opening = usbOpening;
        detachNoticed = opening;
    }
    QString name;
    quint32 vendorId = 0;
    quint32 productId = 0;
    GetOpenedUsbProbe(opening, name, vendorId, productId);
    notify->SendUsbProbeEvent(false, true, name, vendorId, productId);
    if (resourceManagement)
        resourceManagement->ResetLinkContexts();
    // The capture ports hold the probe's encoder too, which closing the probe destroys.
    router.DetachProbe();
    res.Append(CloseUsbProbe());
    return res;
}

VelRes ProbesIntfLocal::UsbProbeDetachedAck()
{
    // The client answers the notice when it has seen it, which may be after the probe came
    // back: the probe opened since is no notice's, and its start-up and capture ports go on.
    {
        QMutexLocker use(&useMutex);
        if (usbOpening == 0 || usbOpening != detachNoticed)
            return VelRes();
    }
    router.DetachProbe();
    CloseUsbProbe();
    return VelRes();
}

void ProbesIntfLocal::LogIfUnreported(VelRes& res, VelLog::MessageType type)
{
    const VelResEntry* last = res.LastError();
    if (last && !last->getReported())
        emit Log(res.ToString(true), type, false);
}

QString ProbesIntfLocal::GetUsbProbeName() const
{
    QMutexLocker lock(&useMutex);
    return usbDriver ? usbDriver->Description() : QString();
}

quint64 ProbesIntfLocal::getUsbOpening() const
{
    QMutexLocker lock(&useMutex);
    return usbOpening;
}

bool ProbesIntfLocal::GetOpenedUsbProbe(quint64 opening, QString& name, quint32& vendorId,
                                        quint32& productId) const
{
    QMutexLocker lock(&useMutex);
    if (!usbDriver || opening == 0 || opening != usbOpening)
        return false;
    name = usbDriver->Description();
    vendorId = quint32(usbDriver->VendorId());
    productId = quint32(usbDriver->ProductId());
    return true;
}

quint32 ProbesIntfLocal::GetUsbVendorId() const
{
    QMutexLocker lock(&useMutex);
    return usbDriver ? quint32(usbDriver->VendorId()) : 0;
}

quint32 ProbesIntfLocal::GetUsbProductId() const
{
    QMutexLocker lock(&useMutex);
    return usbDriver ? quint32(usbDriver->ProductId()) : 0;
}

VelRes ProbesIntfLocal::Init(QList<RmHwUnit*>* hwUnits, RmLogicalUnits* logicalUnits,
                             RmUserSessions* userSessions, RmSystemInfo* systemInfo)
{
    VelRes res = ProbesIntf::Init(hwUnits, logicalUnits, userSessions, systemInfo);
    res.Append(ReadSystemInfo());
    if (res.HasError())
        return res;
    SyncCfgFiles();
    return res;
}

void ProbesIntfLocal::SyncCfgFiles()
{
    // The files' errors are not the start-up's: the model stands without them.
    QList<RmHwUnit*> stored;
    if (!LoadHwUnitsCfg(stored).HasError() && !stored.isEmpty() && HwUnitListsEqual(stored, *hwUnits)) {
        // The interface index is the key of the probe in use, and the lane groups are what
        // the probe reports of its channels: no file holds either, and without the groups the
        // capture features of a stored unit would name no channel.
        for (int i = 0; i < stored.size(); ++i) {
            const RmHwUnit* detected = hwUnits->at(i);
            stored.at(i)->setInterfaceIndex(detected->getInterfaceIndex());
            const int subUnits = std::min(stored.at(i)->getNrOfHwSubUnits(), detected->getNrOfHwSubUnits());
            for (int s = 0; s < subUnits; ++s)
                TakeLaneGroups(*detected->GetHwSubUnit(s), *stored.at(i)->GetHwSubUnit(s));
        }
        hwUnits->swap(stored);
    } else {
        RetireRmCfgFiles();
    }
    ClearHwUnitList(stored);
    SaveHwUnitsCfg(*hwUnits);
    logicalUnits->Load();
    userSessions->Load();
}

VelRes ProbesIntfLocal::ReadSystemInfo()
{
    QMutexLocker lock(&useMutex);
    ClearHwUnitList(*hwUnits);
    ClearVirtualProbes();
    return ExchangeSystemInfo();
}

VelRes ProbesIntfLocal::ExchangeSystemInfo()
{
    VelRes res;
    if (!usbDriver) {
        res.AddError(KsErr::UsbDevNotOpen);
        return res;
    }
    // Held until the exchange is over: the KCom command lock is ours meanwhile.
    KComCmd_GetSystemInfo cmd;
    // The probe software's messages, on the probe's "KComThread".
    auto* probe = new VirtualProbeLocal(usbDriver.get(), &router);
    connect(probe, &VirtualProbe::Log, this, &ProbesIntfLocal::Log);
    res.Append(probe->Open());
    if (res.HasError()) {
        probe->Close();
        delete probe;
        return res;
    }
    virtualProbes[0] = probe;
    probe->getKComIntf()->SetSendCallback(SendToVirtualProbe, probe);
    const unsigned long timeout = systemInfoTimeoutMs ? systemInfoTimeoutMs : KsDbgCfg::UsbTimeoutInMs();
    if (SendAndWait(cmd, probe->getKComIntf(), timeout).answered)
        BuildUsbUnit();
    else
        res.AddError(KsErr::UsbDevicesEnumerateFailed);
    return res;
}

void ProbesIntfLocal::BuildUsbUnit()
{
    auto* unit = new RmHwUnit();
    unit->setInterfaceIndex(hwUnits->size());
    unit->setUuid(KsUuidCounter::Instance().Next().getValue());
    hwUnits->append(unit);
    BuildSubUnits(quint32(hwUnits->size()), unit);
}

VelRes ProbesIntfLocal::StartUp(KsStartup* startup)
{
    const QString folder = startup->getTransceiverDrpFolder();
    if (hwUnits) {
        for (RmHwUnit* unit : *hwUnits)
            unit->setDrpFolder(folder);
    }
    return VelRes();
}

KComIntf* ProbesIntfLocal::GetKComIntf(qint32 key)
{
    auto it = virtualProbes.find(key);
    return it == virtualProbes.end() ? nullptr : static_cast<VirtualProbeLocal*>(it->second)->getKComIntf();
}

VelRes ProbesIntfLocal::WriteFirmwarePage(quint32 target, bool, bool, quint32 address, const QByteArray& data)
{
    QMutexLocker lock(&useMutex);
    VelRes res;
    if (virtualProbes.empty())
        return NoProbeInUse(target, address);
    KComIntf* kcom = GetKComIntf(virtualProbes.begin()->first);
    const int pages = (data.size() + kFlashPageSize - 1) / kFlashPageSize;
    for (int k = 0; k < pages; ++k) {
        // Built, sent and destroyed before the next is built. The probe software answers an
        // image's last page only, so that one is the exchange; it takes the command lock, then
        // the exchange's mutex, as every exchange does.
        KComCmd_ProgramFlash cmd;
        ::ProgramFlash& page = cmd.Payload();
        page.setTarget(FlashTarget(target));
        page.setErase(true);
        page.setAddress(int32_t(address + quint32(kFlashPageSize * k)));
        const QByteArray bytes = data.mid(kFlashPageSize * k, kFlashPageSize);
        page.SetData(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        page.setLast(k == pages - 1);
        if (k < pages - 1) {
            kcom->Encode(cmd);
            continue;
        }
        const Reply reply = SendAndWait(cmd, kcom, flashPageTimeoutMs);
        // A refusal is a failed image as much as a missing acknowledgement.
        if (!reply.answered || !reply.acknowledged)
            res.AddEntry(KsErr::ProbeFwPageWriteFailed,
                         QString("Failed to write firmware page on taget %1 at address 0x%2.")
                             .arg(target)
                             .arg(address, 8, 16, QChar('0')));
    }
    return res;
}
