#pragma once

#include "probesw/core/VelResMsg.h"
#include "probesw/core/VelResVStd.h"
#include "probesw/links/CaptureIpAccess.h"
#include "probesw/links/CaptureUnit.h"

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

class EventQueue;
class IpHwAccess;
class StatusMsgSender;
struct Event;

// The queue of the captures configured on one link, owned by the link, with
// the capture IP access its capture units share. The command handler adds,
// finds and deletes captures; the link points the access at its IP when it
// comes up and asks which captures are active before it clears channel
// errors; the link manager runs the queue once per cycle, which steps every
// capture unit in ascending uuid order and reacts to the platform events that
// concern them. Probe-software thread only.
class CaptureQHandler
{
public:
    // The sampling-clock status of one capture unit.
    enum IpClockStatus : uint32_t
    {
        kClockOk = 0,
        kClockNotToggling = 1,
        kClockTooFast = 2,
    };

    explicit CaptureQHandler(IpHwAccess& ipHwAccess);
    CaptureQHandler(const CaptureQHandler&) = delete;
    CaptureQHandler& operator=(const CaptureQHandler&) = delete;

    // Takes a configured unit. A uuid already queued keeps the queued one
    // (CaptureDuplicateUuid; the new one is dropped).
    VelResStd AddCapture(std::unique_ptr<CaptureUnit> unit);
    CaptureUnit* FindCaptureUnit(uint32_t uuid) const;
    // A unit that is still running is stopped first: STOP in the IP and the
    // memory write aborted while it captures or stores, the upload aborted
    // while it transfers, so nothing keeps writing into or reading from its
    // FIFO slot once it is gone.
    VelResStd DeleteCapture(uint32_t uuid);
    VelResVStd<IpClockStatus> GetIpClockStatus(uint8_t captureUnit);
    // Writes what synchronised actions left pending, then the synchronised
    // start command.
    VelResStd StartSynchronised();
    // Uuids of the captures capturing or storing, ascending; never messages.
    VelResVStd<std::vector<uint32_t>> GetActiveCaptures() const;

    // Selector = the unit, link id byte = the IP-access lane, link field =
    // the low 8 bits of the link id, fixed addresses.
    void SetIpTarget(uint8_t unitIndex, uint8_t linkIdLow, uint8_t ipAccessChannel);
    // One cycle with the platform's events.
    VelResMsg Run(EventQueue& events);
    // The unit's state to the server, unasked (sequence number 0, uuid = the
    // capture).
    void SendCaptureState(CaptureUnit& unit);
    // After a read-controller error: aborts a transferring unit's upload.
    void StopUpload(CaptureUnit& unit);
    VelResStd HandleEvents(EventQueue& events);

    CaptureIpAccess& GetIpAccess() { return ipAccess_; }
    std::size_t Count() const { return units_.size(); }

private:
    void Step(CaptureUnit& unit, VelResMsg& result, VelResMsg& progress);
    void StepCapturing(CaptureUnit& unit, VelResMsg& result);
    void StepStoring(CaptureUnit& unit, VelResMsg& result, VelResMsg& progress);
    void StepStopped(CaptureUnit& unit);
    void HandleChannelEvent(const Event& event);
    void HandleFifoEvent(const Event& event);
    void HandleCaptureUnitEvent(const Event& event);
    void HandleSequencerEvent(const Event& event);
    void HandleMemWrBufEvent(const Event& event);
    void HandleUploadStopEvent(const Event& event);
    void HandleFifoUploadEvent(const Event& event);
    void SendNow(uint32_t uuid, VelResStd& msgs);

    std::map<uint32_t, std::unique_ptr<CaptureUnit>> units_;
    CaptureIpAccess ipAccess_;
    StatusMsgSender* sender_;
    std::ostringstream detail_; // the detail text of the unit being stepped
};
