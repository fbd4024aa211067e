#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// One capture board's channel as the xdma driver presents it: the card-to-host stream (c2h),
// the host-to-card stream (h2c) and the 32-bit register space of the user node. Each call
// returns 0 or a code of the server's error table. Read runs on one thread while Write and the
// register calls run on others.
class XdmaChannel
{
public:
    static constexpr uint32_t kMsgPacketSize = 1024;
    static constexpr uint32_t kDataPacketSize = 1032;
    static constexpr uint32_t kMaxDataPackets = 64;
    static constexpr uint32_t kReadBufferSize = kDataPacketSize * kMaxDataPackets;

    virtual ~XdmaChannel() = default;

    // Opens the device nodes of the channel; on failure Problem() says what is missing.
    virtual uint32_t Open() = 0;
    // Blocks until the board delivers one message packet (exactly 1024 bytes) or a block of
    // whole 1032-byte data packets and copies it into buffer (capacity at least
    // kReadBufferSize). Returns a code of its own when stop is set, at the latest about 100 ms
    // after it was set, at once after WakeReader.
    virtual uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t& length,
                          const std::atomic<bool>& stop) = 0;
    // Makes a Read in progress look at its stop flag now; any thread.
    virtual void WakeReader() = 0;
    // One link packet, header word first, without a sync word.
    virtual uint32_t Write(const uint8_t* packet, uint32_t length) = 0;
    // Byte addresses (0x04, 0x08, ...).
    virtual uint32_t ReadRegister(uint32_t address, uint32_t& value) = 0;
    virtual uint32_t WriteRegister(uint32_t address, uint32_t value) = 0;
    // The opened device files, for diagnostics; empty while nothing is open.
    virtual std::string FileIdsText() const = 0;
    // What the last failing Open could not find or open; empty after a successful one.
    virtual std::string Problem() const = 0;
};
