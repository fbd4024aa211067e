/*
 * Drives the administrator's side of a box over the management stub: it waits for sessions, adds
 * user accounts and restricts a session to one user, and it also starts several clients' roads on
 * parallel threads. Connect comes first, since the sessions that GiveSession looks up by index
 * appear only some time after the server answers. Failures are reported through gtest's macros, so
 * the calls belong inside a running test.
 */
#include "e2e/BoxRoad.h"

#include "testsupport/GrpcCalls.h"
#include "testsupport/NetTestSupport.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <thread>

namespace e2e {

using grpccalls::Call;

namespace {

constexpr int kSessionsMs = 20000;
constexpr int32_t kUserRole = 2;

} // namespace

RoadUser BoxAdministratorAccount()
{
    return {"admin", "admin", "box administration", "{0b5e2d4c-7a11-4f3e-9c2a-1d0e5f6a7b80}"};
}

BoxAdministrator::BoxAdministrator(ServerAddress server)
    : client(std::move(server), BoxAdministratorAccount())
{
}

void BoxAdministrator::Connect(int sessions)
{
    client.Version();
    client.ConnectUser();
    // An ASSERT inside ConnectUser returns from that method alone, so without this check the wait
    // would run its full time on a failed connection.
    if (::testing::Test::HasFatalFailure())
        return;
    int count = 0;
    nettest::WaitUntil(
        [&] {
            count = Call(client.Management(), &Stub::SessionCount, zelGrpc::SessionCountRequest()).sessions();
            return count >= sessions;
        },
        kSessionsMs);
    // Judges the count of the last poll, so a timeout shows how many sessions had come up.
    ASSERT_GE(count, sessions) << client.LastError();
}

void BoxAdministrator::AddUser(const RoadUser& user)
{
    zelGrpc::AddUserRequest add;
    add.mutable_userinfo()->set_username(user.name);
    add.mutable_userinfo()->set_fullname(user.clientName);
    add.mutable_userinfo()->set_role(kUserRole);
    // The password travels as the 128 lowercase hex digits of its SHA-512 digest, not as plain
    // text.
    add.set_password(
        QCryptographicHash::hash(QByteArray::fromStdString(user.password), QCryptographicHash::Sha512)
            .toHex()
            .toStdString());
    ASSERT_TRUE(Call(client.Management(), &Stub::AddUser, add).success()) << client.LastError();
}

zelGrpc::SessionInfo BoxAdministrator::SessionAt(uint32_t index)
{
    zelGrpc::GetSessionInfoRequest byIndex;
    byIndex.set_byindex(true);
    byIndex.set_index(index);
    const auto info = Call(client.Management(), &Stub::GetSessionInfo, byIndex);
    // A method that returns a value cannot use ASSERT, so a failed lookup is recorded and the
    // reply's session info is returned as it is.
    EXPECT_TRUE(info.success()) << client.LastError();
    return info.sessioninfo();
}

zelGrpc::SessionInfo BoxAdministrator::GiveSession(uint32_t index, const RoadUser& user)
{
    // The update names its session by uuid, so the index is resolved first; the name is sent back
    // unchanged.
    const zelGrpc::SessionInfo session = SessionAt(index);
    zelGrpc::SessionUpdateRequest update;
    update.mutable_sessionupdate()->set_uuid(session.uuid());
    update.mutable_sessionupdate()->set_name(session.name());
    update.mutable_usersupdate()->set_allowallusers(false);
    update.mutable_usersupdate()->add_allowedusers(user.name);
    EXPECT_TRUE(Call(client.Management(), &Stub::SessionUpdate, update).success()) << client.LastError();
    return session;
}

void RunAtOnce(const std::vector<std::function<void()>>& roads)
{
    std::vector<std::thread> threads;
    threads.reserve(roads.size());
    for (std::size_t i = 0; i < roads.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // start. The roads can be captured by reference, as the joins below finish before this
        // function returns.
        threads.emplace_back([&roads, i] {
            // Linux limits a thread name to 15 characters; "BoxRoad" takes 7 and leaves 8 for the
            // number.
            pthread_setname_np(pthread_self(), ("BoxRoad" + std::to_string(i)).c_str());
            roads[i]();
        });
    }
    // Every road ends by itself: each of its calls has a deadline.
    for (std::thread& thread : threads)
        thread.join();
}

} // namespace e2e
