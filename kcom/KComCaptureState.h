#pragma once

#include <cstdint>

// The state a capture unit reports, the "state" of a CaptureState payload: the
// probe software's summary of the unit's own state and its capture IP's
// (CaptureUnit::GetState). Capture control turns it into the capture state
// code that clients see (capture/CaptureStateCode.h). A decoded payload may
// hold any other number; it means nothing.
enum class KComCaptureState : int32_t
{
    Idle = 0,            // loading or loaded, or started with no sign of activity from the IP yet
    Running = 1,         // the IP captures: armed, or re-armed for the next capture
    Triggered = 2,       // the IP's own state 2: the trigger of a capture was found
    Storing = 3,         // the IP's own state 3, or the captures are being stored in probe memory
    Stored = 4,          // storing finished: the capture is over and can be uploaded
    Stopped = 5,         // storing ended early (a stop, an overflow, a time-out): over as well
    Uploading = 6,       // the upload was asked for, started, or its samples are under way
    Finished = 7,        // the upload is done (or there was nothing to upload)
    TransferAborted = 8, // the upload was aborted
    Undefined = 9,       // the unit's or its IP's state is out of range (CaptureStateUndefined)
};

// A capture that reports one of these has ended: its captures are in probe
// memory, ready for the upload.
constexpr bool KComCaptureEnded(KComCaptureState state)
{
    return state == KComCaptureState::Stored || state == KComCaptureState::Stopped;
}
