/*
 * Keeps a list of client channels and turns each notification into blocking gRPC calls on the
 * channels it is meant for. EnableIrq adds and removes channels and SetIrqRouting gives them their
 * unit links; routing for an address and port not yet enabled changes nothing, so enabling comes
 * first. A send picks its targets into a copied list under the mutex and calls the stubs after
 * releasing it. Interrupts select by unit link, IP notifications first turn the logical unit into
 * its link, and USB events go to every channel. Failed calls become error entries in the result.
 */
#include "services/KsIrq.h"

#include "common/KsDbgCfg.h"
#include "common/KsErrorCodes.h"
#include "hwlink/msg/HwMsgGenericMsg.h"
#include "proto/ZelGrpc.grpc.pb.h"

#include <grpcpp/grpcpp.h>

#include <chrono>

// Address, port and stub are set before the channel enters the list and stay unchanged, so a
// sender reads them without the mutex. Only uuids changes later.
struct KsIrq::Channel
{
    QHostAddress address;
    quint16 port = 0;
    QList<quint32> uuids; // guarded by KsIrq::mutex
    // Several threads may call through one stub at the same time, which gRPC stubs allow.
    std::unique_ptr<zelGrpc::ZelGrpc::Stub> stub;

    // The comparison is strict: an IPv4 address and its IPv6-mapped form count as two different
    // clients.
    bool Is(const QHostAddress& a, quint16 p) const { return address == a && port == p; }
};

namespace {

// The deadline is a point in time, not a duration, so it must be set right before the call: time
// spent between this and the call is taken from the 2000 ms.
void Prepare(grpc::ClientContext& context)
{
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(KsIrq::kCallTimeoutMs));
}

VelRes Warning(const QString& text)
{
    VelRes res;
    res.AddEntry(0, text, VelResEntry::Warning);
    return res;
}

// Texts go out cut at their first NUL character.
std::string CText(const QString& text)
{
    // The string constructor that takes a char pointer stops at the first NUL, which does the
    // cutting: "ab", NUL, "c" goes out as "ab". An empty text gives an empty string.
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData());
}

} // namespace

KsIrq::KsIrq(QObject* parent) : LoggingQObject(parent) {}

KsIrq::~KsIrq() = default;

void KsIrq::setUnitLinkResolver(UnitLinkResolver value)
{
    QMutexLocker lock(&mutex);
    resolver = std::move(value);
}

// Called once for each failed call, whatever its gRPC status: a timeout and a refused connection
// look the same to the caller.
void KsIrq::AddCallError(VelRes& res)
{
    res.AddError(KsErr::CommNetworkError);
}

QList<KsIrq::ChannelPtr> KsIrq::Channels() const
{
    QMutexLocker lock(&mutex);
    return channels;
}

// Keeps the list order, which is the order of enabling. The IP notifications depend on it, since
// they use only the first entry.
QList<KsIrq::ChannelPtr> KsIrq::ChannelsRouting(quint32 unitLinkUuid) const
{
    QMutexLocker lock(&mutex);
    QList<ChannelPtr> routing;
    for (const ChannelPtr& channel : channels)
        if (channel->uuids.contains(unitLinkUuid))
            routing.append(channel);
    return routing;
}

int KsIrq::ChannelCount() const
{
    QMutexLocker lock(&mutex);
    return channels.size();
}

// An empty list means either that the pair is not enabled or that nothing is routed to it;
// ChannelCount helps to tell these apart.
QList<quint32> KsIrq::RoutingOf(const QHostAddress& address, quint16 port) const
{
    QMutexLocker lock(&mutex);
    for (const ChannelPtr& channel : channels)
        if (channel->Is(address, port))
            return channel->uuids;
    return {};
}

QList<KsIrq::ChannelPtr> KsIrq::ChannelsRoutingLogicalUnit(quint32 logicalUnitUuid) const
{
    quint32 link = 0;
    // A logical unit without a link and a link that no client routes both give an empty list, so
    // callers answer both with the same warning.
    return UnitLinkOf(logicalUnitUuid, link) ? ChannelsRouting(link) : QList<ChannelPtr>();
}

// IP link state and IP information share this text.
VelRes KsIrq::NotRoutedWarning(quint32 logicalUnitUuid)
{
    return Warning(
        QString("IP link state was not sent because interrupts are not enbled for logical unit %1.")
            .arg(logicalUnitUuid));
}

bool KsIrq::UnitLinkOf(quint32 logicalUnitUuid, quint32& unitLinkUuid) const
{
    UnitLinkResolver resolve;
    {
        QMutexLocker lock(&mutex);
        // The resolver is copied so that it runs without the mutex. The mutex is not recursive, so
        // a resolver that came back into this object would otherwise deadlock.
        resolve = resolver;
    }
    // Calling an empty std::function throws, hence the test first.
    return resolve && resolve(logicalUnitUuid, unitLinkUuid);
}

// Both directions can be repeated: disabling an unknown pair does nothing, and enabling a known
// one leaves its channel and its routing as they are.
VelRes KsIrq::EnableIrq(bool enable, const QHostAddress& address, quint16 port)
{
    if (!enable) {
        // Must stay declared before the lock: locals are destroyed in reverse order, so the mutex
        // is released before this reference goes.
        ChannelPtr removed;
        QMutexLocker lock(&mutex);
        for (int i = 0; i < channels.size(); ++i) {
            if (channels[i]->Is(address, port)) {
                // Freed outside the lock, once the last call that uses it has ended.
                removed = channels.takeAt(i);
                // A pair is in the list at most once, as the enabling below checks for it under
                // the lock before appending.
                break;
            }
        }
        return VelRes();
    }
    {
        QMutexLocker lock(&mutex);
        for (const ChannelPtr& channel : channels)
            if (channel->Is(address, port))
                return VelRes();
    }
    const QString target = QString("%1:%2").arg(address.toString()).arg(port);
    // Creating the channel does not connect yet. A client that cannot be reached shows up only as
    // a failed call in a later send.
    std::shared_ptr<grpc::Channel> grpcChannel =
        grpc::CreateChannel(target.toStdString(), grpc::InsecureChannelCredentials());
    if (!grpcChannel) {
        emit Log("Failed to create gRPC channel.", VelLog::CriticalError, false);
        return VelRes();
    }
    auto channel = std::make_shared<Channel>();
    channel->address = address;
    channel->port = port;
    channel->stub = zelGrpc::ZelGrpc::NewStub(grpcChannel);
    if (!channel->stub) {
        emit Log("Failed to create gRPC client.", VelLog::CriticalError, false);
        return VelRes();
    }
    QMutexLocker lock(&mutex);
    // Another thread may have enabled the same pair meanwhile.
    for (const ChannelPtr& existing : channels)
        if (existing->Is(address, port))
            return VelRes();
    // The new channel has no uuids: until SetIrqRouting fills them it gets only what goes to every
    // channel or straight to its address.
    channels.append(channel);
    return VelRes();
}

// Enabling replaces the whole routing of the one matching channel: with 5 and 7 routed, enabling 9
// leaves just 9. Disabling does not look at address and port, and takes the given uuids out of
// every channel.
void KsIrq::SetIrqRouting(bool enable, const QHostAddress& address, quint16 port, const QList<quint32>& uuids)
{
    QMutexLocker lock(&mutex);
    for (const ChannelPtr& channel : channels) {
        if (enable) {
            if (channel->Is(address, port))
                channel->uuids = uuids;
        } else {
            for (quint32 uuid : uuids)
                channel->uuids.removeOne(uuid);
        }
    }
}

VelRes KsIrq::SendIpLinkState(quint32 logicalUnitUuid, bool linkUp)
{
    const QList<ChannelPtr> routing = ChannelsRoutingLogicalUnit(logicalUnitUuid);
    if (routing.isEmpty())
        return NotRoutedWarning(logicalUnitUuid);
    VelRes res;
    zelGrpc::IpLinkStateRequest request;
    request.set_logicalunituuid(logicalUnitUuid);
    request.set_linkup(linkUp);
    zelGrpc::IpLinkStateReply reply;
    grpc::ClientContext context;
    Prepare(context);
    // Only the first routing client is told. With clients A and B enabled in that order and both
    // routing the link, A gets the call and B does not, even if A fails.
    if (!routing.first()->stub->IpLinkState(&context, request, &reply).ok())
        AddCallError(res);
    return res;
}

VelRes KsIrq::SendIpInfo(quint32 logicalUnitUuid, bool matchingIpUuid, const QString& ipUuid,
                         bool ecoCompatible, bool matchingEcoId, quint32 ecoId, const QString& projectIpUuid,
                         quint32 projectEcoId)
{
    const QList<ChannelPtr> routing = ChannelsRoutingLogicalUnit(logicalUnitUuid);
    if (routing.isEmpty())
        return NotRoutedWarning(logicalUnitUuid);
    // The debug setting overrides the two match flags only; the uuids and eco ids still go out as
    // given.
    if (KsDbgCfg::ForceIpValid()) {
        matchingIpUuid = true;
        matchingEcoId = true;
    }
    VelRes res;
    zelGrpc::IpInfoRequest request;
    request.set_logicalunituuid(logicalUnitUuid);
    request.set_matchingipuuid(matchingIpUuid);
    request.set_ipuuid(ipUuid.toStdString());
    request.set_projectipuuid(projectIpUuid.toStdString());
    request.set_ecocompatible(ecoCompatible);
    request.set_matchingecoid(matchingEcoId);
    // Only the low 16 bits of either eco id are sent: 65541 (0x10005) goes out as 5.
    request.set_ecoid(ecoId & 0xffff);
    request.set_projectecoid(projectEcoId & 0xffff);
    zelGrpc::IpInfoReply reply;
    grpc::ClientContext context;
    Prepare(context);
    if (!routing.first()->stub->IpInfo(&context, request, &reply).ok())
        AddCallError(res);
    return res;
}

VelRes KsIrq::SendHwUnitMsg(HwMsgGenericMsg* msg)
{
    VelRes res;
    if (!msg)
        return res;
    // Uuid 0 addresses every client, any other uuid just those that route it. Without a target the
    // result stays empty, with no warning, unlike SendIrq.
    const QList<ChannelPtr> targets = msg->getUuid() != 0 ? ChannelsRouting(msg->getUuid()) : Channels();
    zelGrpc::HwUnitMsgRequest request;
    request.set_type(quint32(msg->getMsgType()));
    request.set_errcode(msg->getErrCode());
    request.set_message(CText(msg->getMessage()));
    // Every client gets its copy: one that fails costs only its own error entry.
    for (const ChannelPtr& channel : targets) {
        zelGrpc::HwUnitMsgReply reply;
        // A ClientContext serves a single call, so each turn of the loop makes its own. The
        // timeouts add up as well: three silent clients hold the caller for about 6 seconds.
        grpc::ClientContext context;
        Prepare(context);
        if (!channel->stub->HwUnitMsg(&context, request, &reply).ok())
            AddCallError(res);
    }
    return res;
}

VelRes KsIrq::SendIrq(quint32 hwUnitUuid, quint32 hwSubUnitUuid, quint32 unitLinkUuid, quint32 irqSource)
{
    const QList<ChannelPtr> targets = ChannelsRouting(unitLinkUuid);
    if (targets.isEmpty())
        return Warning(QString("IRQ %1 was not sent because interrupts are not enbled for HwUnit %2, "
                               "HwSubUnitUuid %3, UnitLinkUuid %4.")
                           .arg(irqSource)
                           .arg(hwUnitUuid)
                           .arg(hwSubUnitUuid)
                           .arg(unitLinkUuid));
    VelRes res;
    for (const ChannelPtr& channel : targets) {
        // Built anew for each client because it carries that client's own address and port.
        zelGrpc::SendIrqRequest request;
        request.set_ipaddress(CText(channel->address.toString()));
        request.set_portnr(channel->port);
        request.set_irqsource(irqSource);
        zelGrpc::SendIrqReply reply;
        grpc::ClientContext context;
        Prepare(context);
        if (!channel->stub->SendIrq(&context, request, &reply).ok())
            AddCallError(res);
    }
    return res;
}

VelRes KsIrq::SendIrqToAddress(const QHostAddress& address, quint16 port, quint32 irqSource)
{
    // Holds its own reference, since the copied list is gone after the loop and another thread may
    // disable the channel before the call.
    ChannelPtr target;
    for (const ChannelPtr& channel : Channels()) {
        if (channel->Is(address, port)) {
            target = channel;
            break;
        }
    }
    // Unit link routing plays no part here: being enabled is enough to receive the interrupt.
    if (!target)
        return Warning(
            QString("IRQ %1 was not sent because interrupts are not enbled for IP address %2 port %3.")
                .arg(irqSource)
                .arg(address.toString())
                .arg(port));
    VelRes res;
    zelGrpc::SendIrqRequest request;
    request.set_ipaddress(CText(address.toString()));
    request.set_portnr(port);
    request.set_irqsource(irqSource);
    zelGrpc::SendIrqReply reply;
    grpc::ClientContext context;
    Prepare(context);
    if (!target->stub->SendIrq(&context, request, &reply).ok())
        AddCallError(res);
    return res;
}

VelRes KsIrq::SendUsbProbeEvent(bool attached, bool detached, const QString& name, quint32 vendorId,
                                quint32 productId)
{
    VelRes res;
    zelGrpc::UsbProbeEventRequest request;
    request.set_attached(attached);
    request.set_detached(detached);
    request.set_name(name.toStdString());
    request.set_vendorid(vendorId);
    request.set_productid(productId);
    // The same request goes to each client in turn, and a failure does not keep the later ones
    // from getting it. With no client enabled the result is empty.
    for (const ChannelPtr& channel : Channels()) {
        zelGrpc::Empty reply;
        grpc::ClientContext context;
        Prepare(context);
        if (!channel->stub->UsbProbeEvent(&context, request, &reply).ok())
            AddCallError(res);
    }
    return res;
}

VelRes KsIrq::IrqRouting(bool enable, const QHostAddress& address, quint16 port, const QList<quint32>& uuids)
{
    // Routing reports no outcome, so the result is empty even when no channel matched.
    SetIrqRouting(enable, address, port, uuids);
    return VelRes();
}

VelRes KsIrq::SendIrqTo(const QHostAddress& address, quint16 port, quint32 source)
{
    return SendIrqToAddress(address, port, source);
}

VelRes KsIrq::IpInfo(quint32 logicalUnitUuid, bool matchingIpUuid, const QString& ipUuid, bool ecoCompatible,
                     bool matchingEcoId, quint32 ecoId, const QString& projectIpUuid, quint32 projectEcoId)
{
    return SendIpInfo(logicalUnitUuid, matchingIpUuid, ipUuid, ecoCompatible, matchingEcoId, ecoId,
                      projectIpUuid, projectEcoId);
}

VelRes KsIrq::IpLinkState(quint32 logicalUnitUuid, bool linkUp)
{
    return SendIpLinkState(logicalUnitUuid, linkUp);
}
