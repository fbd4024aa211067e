#pragma once

// The probe pulled out in the middle of a capture and plugged in again, as a user does it with
// uls-simprobe beside a server on the simulated USB bus: the capture ends with an error that
// the client sees, the server stays up and tells of the detach, and once the probe is back the
// whole capture road works again on it, as on a server started afresh. The same with a
// capture that was only configured when the probe went: its start afterwards is refused,
// saying why, and nothing of it is left half.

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
    // On the link that the capture road left up: a capture configured (the endless one) and
    // never started.
    void ConfigureCapture();
    // uls-simprobe detach: the detach event arrives (and is acknowledged); the capture, running
    // or only configured, ends aborted, its state request failing with the reason in
    // LastError; the port's register path fails cleanly; the server answers Ping and Version
    // and shows no probe connected.
    void DetachProbe();
    // uls-simprobe attach: the attach event arrives (and is acknowledged) and the probe shows
    // connected again.
    void AttachAgain();
    // uls-simprobe detach, its notice left unacknowledged, then uls-simprobe attach before the
    // client answers it: the attach notice arrives once the probe's start-up is through, and
    // the probe shows connected.
    void DetachAndAttachUnacknowledged();
    // The client's late answer to that detach notice, then its answer to the attach notice:
    // the probe that came back stays connected, for CaptureAgain to use.
    void LateDetachAcknowledgement();
    // The probe's start-up after the attach has freed the session: the capture port that the
    // client still holds refuses the project file, a register read and a state request, and
    // says that its session was given up with the probe.
    void OldPortRefused();
    // The session as the client finds it after the plugs (taken up again when the server let
    // it go), the project file and the link, then the whole capture road on the probe plugged
    // in now: features, ranges, a capture configured, run to its end, handed over and its
    // samples file downloaded and checked, and a register read of the probe.
    void CaptureAgain();
    // The session taken up again and the link up; the start of the capture configured before
    // the detach is refused and says why, its state tells that it ended with the probe, and
    // then the whole capture road runs as in CaptureAgain.
    void ConfiguredCaptureAfterThePlugs();

private:
    // The tool on the bus's folder; its exit code.
    int Tool(const std::string& command);
    // The tool's attach or detach, and the notice of it that the client receives.
    void Plug(bool attach);
    bool ProbeConnected();
    // UsbProbeEventAck of the notice, as a client answers it.
    void Acknowledge(bool attached);
    // SessionUse again when the plugs freed the session, then the project file and the link.
    void TakeUpAgain();
    // The capture road from the features to the download, then the register read.
    void RunCaptureRoad();
    // The probe's FPGA build register read through the capture port, as the probe start-up
    // reported it, and a scratch register written and read back.
    void ReadProbeRegisters();

    RoadClient& client;
    const SimBus bus;
    CaptureRoad again;
};

} // namespace e2e
