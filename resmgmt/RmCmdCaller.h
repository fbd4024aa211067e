#pragma once

#include <QHostAddress>

// The calling client of a command that a client's RPC builds: its address as the RPC's gRPC
// context gives it, never a field of the request. The command runs only for a client that
// holds a live user connection from there (RmCallerIntf); without an address it is refused.
class RmCmdCaller
{
public:
    const QHostAddress& getCallerAddress() const { return callerAddress; }
    void setCallerAddress(const QHostAddress& value) { callerAddress = value; }

private:
    QHostAddress callerAddress;
};
