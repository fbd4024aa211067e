/*
 * Plays one client application against a running server. Calls go over a management stub made in
 * the constructor, and taking up a session adds a second stub on the capture port that the server
 * hands out. The steps build on each other: the connection, session, logical unit and port taken
 * from one reply are sent back in later requests, so connecting comes before taking up a session,
 * and leaving or disconnecting uses what those steps stored. Notifications arrive separately at
 * the receiver, whose waits search what it has recorded.
 */
#include "e2e/RoadClient.h"

#include "testsupport/GrpcCalls.h"

#include <QCryptographicHash>
#include <QStringList>

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace e2e {

using grpccalls::Call;

// Splits at the last colon, so "a:b:80" gives host "a:b" and port 80. An empty host or an empty
// port is refused.
bool ServerAddress::Parse(const std::string& text, ServerAddress& out)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return false;
    const std::string digits = text.substr(colon + 1);
    // The limit of five digits keeps std::stoul from throwing on an oversized number, and the
    // digit check refuses signs and blanks that it would accept. "99999" gets through here and
    // fails the range check below; "00080" is taken as 80.
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long number = std::stoul(digits);
    if (number == 0 || number > 65535)
        return false;
    // Written only after every check has passed, which is what leaves out untouched on failure.
    out.host = text.substr(0, colon);
    out.port = uint16_t(number);
    return true;
}

std::string ServerAddress::At(uint32_t otherPort) const
{
    return host + ":" + std::to_string(otherPort);
}

bool ServerAddress::IsLoopback() const
{
    if (host == "localhost")
        return true;
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// Searches the recorded notices rather than asking for the present state: a matching notice
// recorded before the call satisfies it, and a later opposite one does not cancel it.
bool NotificationReceiver::WaitForLinkState(uint32_t logicalUnit, bool up, int timeoutMs)
{
    return WaitFor(
        [&](const testirq::Received& r) {
            for (const auto& s : r.linkStates) {
                if (s.logicalunituuid() == logicalUnit && s.linkup() == up)
                    return true;
            }
            return false;
        },
        timeoutMs);
}

bool NotificationReceiver::WaitForIpInfo(uint32_t logicalUnit, int timeoutMs)
{
    return WaitFor(
        [&](const testirq::Received& r) {
            for (const auto& i : r.ipInfos) {
                if (i.logicalunituuid() == logicalUnit)
                    return true;
            }
            return false;
        },
        timeoutMs);
}

// Walks the messages once, moving to the next text when the current one is found. A message can
// satisfy one text at most: for the texts "a", "b", a single message "a b" matches only "a", and a
// further message holding "b" is needed. With no texts the condition holds at once.
bool NotificationReceiver::WaitForHwUnitMsgs(size_t from, const std::vector<std::string>& texts,
                                             int timeoutMs)
{
    return WaitFor(
        [&](const testirq::Received& r) {
            size_t next = 0;
            for (size_t i = from; i < r.hwUnitMsgs.size() && next < texts.size(); ++i) {
                if (r.hwUnitMsgs[i].message().find(texts[next]) != std::string::npos)
                    ++next;
            }
            return next == texts.size();
        },
        timeoutMs);
}

size_t NotificationReceiver::HwUnitMsgCount() const
{
    return Snapshot().hwUnitMsgs.size();
}

size_t NotificationReceiver::HwUnitMsgsHolding(size_t from, const std::string& text) const
{
    // One snapshot serves the whole count, so messages that arrive meanwhile do not change it. A
    // from beyond the last message gives 0.
    const testirq::Received r = Snapshot();
    size_t count = 0;
    for (size_t i = from; i < r.hwUnitMsgs.size(); ++i)
        count += r.hwUnitMsgs[i].message().find(text) != std::string::npos;
    return count;
}

bool NotificationReceiver::WaitForUsbProbeEvent(bool attached, int timeoutMs)
{
    return WaitFor(
        [&](const testirq::Received& r) {
            for (const auto& e : r.usbProbeEvents) {
                if (attached ? e.attached() : e.detached())
                    return true;
            }
            return false;
        },
        timeoutMs);
}

std::string NotificationReceiver::HwUnitMsgText() const
{
    std::string all;
    for (const auto& m : Snapshot().hwUnitMsgs)
        all += std::to_string(m.type()) + " " + std::to_string(m.errcode()) + " " + m.message() + "\n";
    return all;
}

// The stub is built from the member server, since the parameter has been moved from by then. This
// relies on server being declared before management in the class, because members are initialised
// in declaration order.
RoadClient::RoadClient(ServerAddress serverAddress, RoadUser roadUser)
    : server(std::move(serverAddress)), user(std::move(roadUser)),
      management(
          zelGrpc::ZelGrpc::NewStub(grpc::CreateChannel(server.Text(), grpc::InsecureChannelCredentials())))
{
}

RoadClient::~RoadClient()
{
    // The destructor's body runs before any member is destroyed, so the receiver is stopped while
    // the rest of the client still exists.
    receiver.Stop();
}

zelGrpc::VersionReply RoadClient::Version()
{
    // The first call may meet a server that is still binding its port.
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    // Without this, gRPC fails the call as soon as a connection attempt is refused. With it the
    // call waits for the channel to become ready, and the deadline above bounds that wait.
    context.set_wait_for_ready(true);
    zelGrpc::VersionReply reply;
    const grpc::Status status = management->Version(&context, zelGrpc::Empty(), &reply);
    EXPECT_TRUE(status.ok()) << server.Text() << ": " << status.error_message();
    return reply;
}

void RoadClient::ConnectUser()
{
    zelGrpc::ConnectUserRequest connect;
    connect.set_username(user.name);
    // The password travels as the lower-case hex text of its SHA-512 hash, 128 characters, not as
    // plain text.
    connect.set_password(
        QCryptographicHash::hash(QByteArray::fromStdString(user.password), QCryptographicHash::Sha512)
            .toHex()
            .toStdString());
    connect.set_ipaddress(server.host);
    connect.set_portnr(server.port);
    const auto connected = Call(*management, &Stub::ConnectUser, connect);
    ASSERT_TRUE(connected.success()) << LastError();
    connection = connected.uuid();
}

void RoadClient::EnableIrq()
{
    zelGrpc::EnableIrqRequest enable;
    enable.set_enable(true);
    enable.set_portnr(uint32_t(receiver.getPort()));
    ASSERT_TRUE(Call(*management, &Stub::EnableIrq, enable).success()) << LastError();
}

// Looks the session up by index, opens it if needed, then uses it. The fatal assertions return at
// the first failed step, so the members may then be only partly updated; callers should check for
// a fatal failure before going on to the capture port.
void RoadClient::TakeUpSession(uint32_t index, bool openToAll)
{
    zelGrpc::GetSessionInfoRequest byIndex;
    byIndex.set_byindex(true);
    byIndex.set_index(index);
    const auto info = Call(*management, &Stub::GetSessionInfo, byIndex);
    ASSERT_TRUE(info.success()) << LastError();
    ASSERT_GT(info.sessioninfo().logicalunit_size(), 0);
    session = info.sessioninfo().uuid();
    logicalUnit = info.sessioninfo().logicalunit(0).uuid();

    // A fresh server's default sessions admit no one by name: the administrator opens them.
    // One that admits the user already is left as it is (a server of someone else's).
    const auto& users = info.sessioninfo().users();
    // Admitted means either that everyone is allowed or that this user's name is listed; in both
    // cases the update below is left out.
    bool admitted = users.allowallusers();
    for (const std::string& name : users.allowedusers())
        admitted = admitted || name == user.name;
    if (openToAll && !admitted) {
        zelGrpc::SessionUpdateRequest update;
        update.mutable_sessionupdate()->set_uuid(session);
        update.mutable_sessionupdate()->set_name(info.sessioninfo().name());
        update.mutable_usersupdate()->set_allowallusers(true);
        ASSERT_TRUE(Call(*management, &Stub::SessionUpdate, update).success()) << LastError();
    }

    zelGrpc::SessionUseRequest use;
    use.set_sessionuuid(session);
    use.set_username(user.name);
    use.set_connect(true);
    use.set_clientname(user.clientName);
    use.set_clientuuid(user.clientUuid);
    use.set_irqport(uint32_t(receiver.getPort()));
    const auto taken = Call(*management, &Stub::SessionUse, use);
    ASSERT_TRUE(taken.success()) << LastError();
    ASSERT_NE(taken.portnr(), 0u);
    unitPort = taken.portnr();
    targetFolder = QString::fromStdString(taken.targetfolder());
    ASSERT_FALSE(targetFolder.isEmpty());
    // Creating the channel does not connect it yet, so a port that nobody serves shows up only at
    // the first call on this stub.
    unit = zelGrpc::ZelGrpc::NewStub(
        grpc::CreateChannel(server.At(unitPort), grpc::InsecureChannelCredentials()));
}

QString RoadClient::ClientFolder() const
{
    // The target folder is the user's home folder, the session and the logical unit, below
    // the home root that client paths call HOME.
    const QStringList parts = targetFolder.split('/', Qt::SkipEmptyParts);
    // The last three parts are kept: "/srv/home/user/s1/u1" becomes "HOME/user/s1/u1". Doubled or
    // trailing slashes make no difference, as empty parts are dropped. With fewer than three
    // parts, as before a session is taken up, the result is an empty string.
    if (parts.size() < 3)
        return QString();
    return QStringLiteral("HOME/") + parts.mid(parts.size() - 3).join('/');
}

// Needs a session taken up before, since the capture port's stub is used below without a null
// check. The session, logical unit and target folder keep their last values afterwards; only the
// port and its stub are cleared.
void RoadClient::LeaveSession()
{
    zelGrpc::SessionUseRequest leave;
    leave.set_sessionuuid(session);
    leave.set_username(user.name);
    leave.set_disconnect(true);
    leave.set_dataportnr(unitPort); // the port the take-up gave goes back with it
    leave.set_clientname(user.clientName);
    leave.set_clientuuid(user.clientUuid);
    ASSERT_TRUE(Call(*management, &Stub::SessionUse, leave).success()) << LastError();
    // The capture port is gone with the session's use.
    zelGrpc::LastErrorReply none;
    // The gRPC status itself is examined here, because the call is expected to fail at the
    // transport and not to bring a reply.
    EXPECT_FALSE(grpccalls::CallOn(*unit, &Stub::LastError, zelGrpc::LastErrorRequest(), &none).ok());
    unit.reset();
    unitPort = 0;
}

void RoadClient::DisconnectUser()
{
    ASSERT_TRUE(TryDisconnectUser()) << LastError();
}

// Sends the uuid stored by ConnectUser and leaves it in place, so the call can be repeated after a
// refusal.
bool RoadClient::TryDisconnectUser()
{
    zelGrpc::DisconnectUserRequest disconnect;
    disconnect.set_uuid(connection);
    return Call(*management, &Stub::DisconnectUser, disconnect).success();
}

int64_t RoadClient::ShutDown(int delaySeconds)
{
    zelGrpc::ShutDownRequest down;
    down.set_delay(delaySeconds);
    const auto reply = Call(*management, &Stub::ShutDown, down);
    EXPECT_TRUE(reply.success()) << LastError();
    return reply.pid();
}

bool RoadClient::Refused()
{
    const auto count = Call(*management, &Stub::SessionCount, zelGrpc::SessionCountRequest());
    // Both signs are required, so a count of -1 with some other error does not pass as a refusal.
    // LastError is asked only when the count was -1.
    return count.sessions() == -1 && LastError().find("0x80020012") != std::string::npos;
}

std::string RoadClient::LastError()
{
    return grpccalls::LastError(*management);
}

std::string RoadClient::UnitLastError()
{
    // The fallback text lets failure messages be built at a time when no session is taken up.
    return unit ? grpccalls::LastError(*unit) : std::string("(no capture port)");
}

} // namespace e2e
