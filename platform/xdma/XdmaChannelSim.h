#pragma once

#include "platform/xdma/SimBoard.h"
#include "platform/xdma/XdmaChannel.h"

#include <memory>

// A channel served by a simulated board of the rack.
class XdmaChannelSim : public XdmaChannel
{
public:
    explicit XdmaChannelSim(std::shared_ptr<SimBoard> board);
    ~XdmaChannelSim() override;

    uint32_t Open() override;
    uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t& length,
                  const std::atomic<bool>& stop) override;
    void WakeReader() override;
    uint32_t Write(const uint8_t* packet, uint32_t length) override;
    uint32_t ReadRegister(uint32_t address, uint32_t& value) override;
    uint32_t WriteRegister(uint32_t address, uint32_t value) override;
    std::string FileIdsText() const override;
    std::string Problem() const override;

private:
    std::shared_ptr<SimBoard> board;
    std::atomic<bool> open{false};
    std::string problem; // written by Open only, before the reader starts
};
