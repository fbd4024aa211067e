#pragma once

#include "base/VelRes.h"

// The server's role for its clients' capture ports, each with its hardware-unit engine; played
// by the map of those engines.
class KsPortsIntf
{
public:
    virtual ~KsPortsIntf() = default;

    virtual VelResV<quint16> GetFreePortNr(quint32 sessionUuid) = 0;
    // With a session uuid other than 0 only a port whose engine serves that session.
    virtual VelRes ReleasePortNr(quint16 port, quint32 sessionUuid) = 0;
};
