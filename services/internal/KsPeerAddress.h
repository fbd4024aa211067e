#pragma once

#include "base/VelRes.h"

#include <QHostAddress>
#include <QString>

// The calling client's IPv4 address from a gRPC peer text ("ipv4:<dotted address>:<port>").
// An IPv6 peer holds more colons and so fails as malformed (NetPeerInfoFormatInvalid);
// another family gives NetPeerIpVersionUnsupported, an address that is not four dotted
// parts NetPeerIpAddressMalformed. All three are critical entries that ask for a dialog.
// No entry on success.
VelResV<QHostAddress> PeerAddress(const QString& peer);
