#pragma once

#include "base/VelRes.h"

#include <QHostAddress>
#include <QString>

// The calling client's IPv4 address from a gRPC peer text ("ipv4:<dotted address>:<port>").
// An IPv6 peer holds more colons and so fails as malformed (0x8000000c); another family
// gives 0x8000000d, an address that is not four dotted parts 0x8000000e. All three are
// critical entries that ask for a dialog. No entry on success.
VelResV<QHostAddress> PeerAddress(const QString& peer);
