#pragma once

#include "kcom/KComCaptureState.h"

#include <cstdint>
#include <optional>

// The capture state code of a capture (CaptureInfo's captureState), which the CaptureState RPC
// gives clients as its "state" number. Codes 0 to 5 come from the hardware's capture states
// (CaptureStateCodeOf); capture control's states set 5 and the codes above. Code 6 is not used.
enum class CaptureStateCode : uint32_t
{
    Idle = 0,         // hardware Idle
    Running = 1,      // hardware Running
    Triggered = 2,    // hardware Triggered
    Storing = 3,      // hardware Storing
    Stored = 4,       // hardware Stored
    Transferring = 5, // hardware Uploading, or the server set the download up (raw files opened,
                      // download asked for)
    Encoding = 7,     // the raw files are being encoded into the samples file
    Encoded = 8,      // encoding finished, or the capture needs none (bypassed or disabled)
    Ended = 9,        // the capture is over without (further) data: no captures, a manual
                      // download, a download with no data or one that failed to start, a stopped
                      // encoding, a delete; and every state request once the capture is done
};

// The code a hardware capture state sets; none for the states that leave the code as it was
// (Stopped, and those from Finished on: the server's own codes take over there).
constexpr std::optional<CaptureStateCode> CaptureStateCodeOf(KComCaptureState state)
{
    switch (state) {
    case KComCaptureState::Idle:
        return CaptureStateCode::Idle;
    case KComCaptureState::Running:
        return CaptureStateCode::Running;
    case KComCaptureState::Triggered:
        return CaptureStateCode::Triggered;
    case KComCaptureState::Storing:
        return CaptureStateCode::Storing;
    case KComCaptureState::Stored:
        return CaptureStateCode::Stored;
    case KComCaptureState::Uploading:
        return CaptureStateCode::Transferring;
    default:
        return std::nullopt;
    }
}

// The number a client reads, and the code of a number a client read.
constexpr uint32_t CaptureStateWire(CaptureStateCode code)
{
    return static_cast<uint32_t>(code);
}
constexpr CaptureStateCode CaptureStateCodeOfWire(uint32_t wire)
{
    return static_cast<CaptureStateCode>(wire);
}
