#pragma once

#include "probesw/core/IpRegAccess.h"
#include "probesw/core/VelResVStd.h"

#include <cstdint>
#include <map>

class IpHwAccess;

// Where a capture IP sits: the link's unit, its id and the lane that carries
// its register accesses.
struct IpTarget
{
    uint8_t unitIndex = 0;
    uint32_t linkId = 0;
    uint8_t ipAccessChannel = 0;
};

// The capture IP's 8-bit registers behind a link, reached through register
// access lists that the IP hardware access executes over the IP mailbox. One
// access list is refilled by every operation; what an operation does not set
// (the target, the address mode) stays as the previous one left it. Failures
// are those of the execution; a read whose result is critical leaves the
// caller's buffer as it was. IP registers (n = capture unit):
//   0x00        ROM port: 256 reads at that fixed address
//   0x07        command: 4 before each configuration vector, 1 before each
//               status read, 2 the synchronised start
//   0x08 + n/2  control and status nibble of capture units 2k and 2k + 1
//   0x10 + n    trigger vector port; 0x20 + n control vector (write) and
//               status vector (read) port
//   0x30        capture unit n's FIFO: (n << 4) | slot
//   0x3D/0x3E   ECO id (low, high)
class CaptureIpAccess
{
public:
    static constexpr uint8_t kRomPort = 0x00;
    static constexpr uint8_t kCommand = 0x07;
    static constexpr uint8_t kCmdLatchStatus = 1;
    static constexpr uint8_t kCmdSyncStart = 2;
    static constexpr uint8_t kCmdNewVector = 4;
    static constexpr uint8_t kTriggerPorts = 0x10;
    static constexpr uint8_t kControlPorts = 0x20;
    static constexpr uint8_t kEcoId = 0x3D;
    static constexpr uint32_t kRomSize = 256;

    explicit CaptureIpAccess(IpHwAccess& ipHwAccess) : ipHwAccess_(ipHwAccess) {}

    // Type 1 for mask 0xFF, else 2 (read-modify-write).
    VelResStd WriteReg(uint8_t address, uint8_t value, uint8_t mask);
    VelResVStd<uint8_t> ReadReg(uint8_t address);
    // mode 0: every register at the one address (a port), 1: incrementing.
    VelResStd ReadRegs(uint8_t address, uint8_t* buffer, uint32_t count, int32_t mode);

    // Held back for a synchronised start: the bits of mask take value's.
    void SetPending(uint8_t address, uint8_t value, uint8_t mask);
    // Every pending value as a full write, ascending by address; a failure
    // does not stop the others, and nothing stays pending.
    VelResStd FlushPending();
    const std::map<uint8_t, uint8_t>& Pending() const { return pending_; }
    // Command 4, then the vector's bytes one after the other into the unit's
    // port (address mode as the last operation left it).
    VelResStd WriteTriggerVector(uint8_t captureUnit, const uint8_t* bytes, uint32_t length);
    VelResStd WriteControlVector(uint8_t captureUnit, const uint8_t* bytes, uint32_t length);

    // Points the access at the target: selector = unit, link id byte = the
    // access lane, link field = the link id.
    void SetTarget(const IpTarget& target);
    // kRomSize bytes from the ROM port into buffer.
    VelResStd ReadIpRom(const IpTarget& target, uint8_t* buffer);
    // The 16-bit ECO id, 0 unless read.
    VelResVStd<uint16_t> ReadEcoId(const IpTarget& target, uint8_t buffer[2]);

    IpRegAccess& Access() { return access_; }

private:
    VelResStd WriteVector(uint8_t port, const uint8_t* bytes, uint32_t length);

    IpHwAccess& ipHwAccess_;
    IpRegAccess access_;
    std::map<uint8_t, uint8_t> pending_;
};
