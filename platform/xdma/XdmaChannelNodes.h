#pragma once

#include "platform/xdma/XdmaChannel.h"

#include <mutex>
#include <string>

// The xdma driver's device nodes of channel n in a device folder (normally /dev):
//   xdma<n>_user      register space: 32-bit pread/pwrite at the register's byte address
//   xdma<n>_h2c_0     host to card: one write per link packet
//   xdma<n>_c2h_0     card to host: one read returns one message packet or one data block
//   xdma<n>_events_0  the board's "c2h has data" event: readable while something waits
//   xdma<n>_events_1  the board's second event line, held open so the board sees its host
// Read polls the event node in slices of 100 ms, together with an eventfd that WakeReader
// signals, so a stop is noticed without a read ever blocking in the driver.
class XdmaChannelNodes : public XdmaChannel
{
public:
    XdmaChannelNodes(const std::string& devRoot, int channel);
    ~XdmaChannelNodes() override;

    uint32_t Open() override;
    uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t& length,
                  const std::atomic<bool>& stop) override;
    void WakeReader() override;
    uint32_t Write(const uint8_t* packet, uint32_t length) override;
    uint32_t ReadRegister(uint32_t address, uint32_t& value) override;
    uint32_t WriteRegister(uint32_t address, uint32_t value) override;
    std::string FileIdsText() const override;
    std::string Problem() const override;

    static constexpr int kNodeCount = 5;
    // The node names of a channel, in the order above.
    static std::string NodeName(int channel, int node);

private:
    enum Node
    {
        User,
        H2c,
        C2h,
        Events0,
        Events1
    };

    void CloseAll();

    std::string devRoot;
    int channel;
    int fds[kNodeCount] = {-1, -1, -1, -1, -1}; // set by Open only, before the reader starts
    int wakeFd = -1;
    mutable std::mutex problemMutex; // guards problem
    std::string problem;
};
