#pragma once

// The probe pulled out in the middle of a capture and plugged in again, as a user does it with
// uls-simprobe beside a server on the simulated USB bus: the capture ends with an error that
// the client sees, the server stays up and tells of the detach, and once the probe is back the
// capture road works again on it.

#include "e2e/CaptureRoad.h"
#include "e2e/FlashRoad.h"
#include "e2e/RoadClient.h"

#include <string>

namespace e2e {

class PlugRoad
{
public:
    // afterwards: the capture road run once the probe is back (its samples file's name should
    // differ from the earlier road's).
    PlugRoad(RoadClient& client, SimBus bus, CaptureRoadSettings afterwards);

    // The capture project file again (after CloseProjectFile of a test project, or on a probe
    // plugged in anew) and the link up: a new link-state notice for the logical unit.
    void LinkUpAgain(bool closeFirst);
    // The capture project again in place of the test project and its link up, then a capture
    // whose trigger never comes, started and running.
    void StartEndlessCapture();
    // uls-simprobe detach: the detach event arrives (and is acknowledged); the capture ends,
    // aborted, its state request failing with the reason in LastError; the port's register
    // path fails cleanly; the server answers Ping and Version and shows no probe connected.
    void DetachMidCapture();
    // uls-simprobe attach: the attach event arrives (and is acknowledged) and the probe shows
    // connected again.
    void AttachAgain();
    // The session as the client finds it after the plugs (taken up again when the server let
    // it go), then the project file, the link, a capture to its end and its samples file checked.
    void CaptureAgain();

private:
    // The tool on the bus's folder; its exit code.
    int Tool(const std::string& command);
    // The tool's attach or detach, and the notice of it that the client receives.
    void Plug(bool attach);
    bool ProbeConnected();
    // UsbProbeEventAck of the notice, as a client answers it.
    void Acknowledge(bool attached);

    RoadClient& client;
    const SimBus bus;
    CaptureRoad again;
};

} // namespace e2e
