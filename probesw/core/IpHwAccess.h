#pragma once

#include "probesw/core/IpMboxMsg.h"
#include "probesw/core/VelResStd.h"

#include <cstdint>

class EmbSwDelay;
class IpMboxDrv;
class IpRegAccess;

// Register accesses to the capture IP behind a link, over the IP mailbox.
// Each request is a type-13 message, index = the access's link index,
// sub-index = its selector:
//   byte 0   bits 0-5 the register address, bit 6 set for a read, bit 7 set
//            for an incrementing access (mode 1)
//   byte 1   registers in this request minus 1 (0 to 251)
//   byte 2.. a write's values, one byte per register
// The reply is a type-13 message with the request's index, sub-index and
// send counter; status bit 0 busy, bit 1 unknown or access-limited register;
// for a read, one byte per register.
//
// Whatever else arrives while a reply is awaited (events, replies to other
// links, a late reply to an earlier request) goes to the main loop's IP
// receive list for the IP-message decoder; it is never taken as the answer.
// Used on the probe-software thread only.
class IpHwAccess
{
public:
    static constexpr uint32_t kMaxRegistersPerRequest = 252;
    static constexpr int kReadyPolls = 25;        // 10 us apart
    static constexpr int kReplyPolls = 25;        // 1 ms apart
    static constexpr int kMaxForeignPerWait = 64; // beyond this, each one counts as a poll

    explicit IpHwAccess(IpMboxDrv& driver);

    void SetRxList(IpRxList* list) { rxList_ = list; }

    // Performs the access: type 0 read, 1 write, 2 read-modify-write (the
    // merged values are written), any other type a read whose values are not
    // kept. Read values land in the entries with mask 0xFFFFFFFF. Every
    // message has severity 4; after a failure the rest of the access is
    // skipped.
    VelResStd Run(IpRegAccess& access);

private:
    enum class Op
    {
        kRead,
        kWrite
    };
    // One request and its reply; false when it failed (the result says why).
    bool Exchange(IpRegAccess& access, Op op, bool keepValues, uint32_t offset, uint32_t count,
                  VelResStd& result);

    IpMboxDrv& driver_;
    EmbSwDelay& delay_;
    IpRxList* rxList_ = nullptr;
};
