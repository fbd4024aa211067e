#pragma once

// The box-mode road's own pieces: the box's administrator, who adds the road's users and gives
// each of them a session of its own, and the roads of several clients driven at once, one
// thread each, as several users work on one box.

#include "e2e/RoadClient.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace e2e {

// The administrator account a fresh box has.
RoadUser BoxAdministratorAccount();

class BoxAdministrator
{
public:
    explicit BoxAdministrator(ServerAddress server);

    // ConnectUser as the administrator, then waits until the boards' sessions are there (the
    // resources load behind "up and running"): at least sessions of them.
    void Connect(int sessions);
    // A user account of the plain user role.
    void AddUser(const RoadUser& user);
    // The session at index admits user alone; its info as it was before.
    zelGrpc::SessionInfo GiveSession(uint32_t index, const RoadUser& user);
    zelGrpc::SessionInfo SessionAt(uint32_t index);
    RoadClient& Client() { return client; }

private:
    RoadClient client;
};

// Runs each road on a thread of its own, all at once, and waits until every one has ended;
// the gtest failures of each count for the test that runs them.
void RunAtOnce(const std::vector<std::function<void()>>& roads);

} // namespace e2e
