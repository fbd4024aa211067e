#pragma once

// The transceiver road on a taken-up session, as a user's link-debugging tool drives it over the
// capture port: a bit-error test project, an IBERT run on the link's channels and an eye scan of
// one channel. The simulated probe's far end returns each channel's own pattern and its eye is the
// same on every channel: open around the centre, closed towards the edges.

#include "e2e/CaptureRoad.h"
#include "e2e/RoadClient.h"

#include <cstdint>

namespace e2e {

class XcvrRoad
{
public:
    // settings: the capture road's, whose project file (with its lanes) becomes a bit-error
    // test project; channels: those lanes.
    XcvrRoad(RoadClient& client, CaptureRoadSettings settings, uint32_t channels = 4);

    // CloseProjectFile, then the project file again for a bit-error test design: the link is
    // created anew in diagnostic mode, which IBERT needs, and reports its channels.
    void SendIbertProject();
    // PRBS31 on every channel: each locks and counts bits without an error; an error injected
    // on one channel is counted there only; the ratio is (errors + 1) / (bits + 1); after the
    // stop no channel is locked or counting.
    void IbertRun();
    // A fast scan of channel 0: the value stream starts, the scan's geometry comes back, every
    // position of it arrives once with a ratio of 0 to 1, the centre is open, the left and
    // right edges are not, and the stream ends with done.
    void EyeScan();

private:
    Stub& Unit();

    RoadClient& client;
    CaptureRoad project;
    const uint32_t channels;
};

} // namespace e2e
