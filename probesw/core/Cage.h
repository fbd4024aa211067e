#pragma once

#include <cstdint>
#include <string>
#include <vector>

class RegBlock;
class StatusMsgSender;
class XcvrChannel;

// A unit's transceiver channel as one lane of a cage; the channel is the
// unit's.
struct CageChannel
{
    uint8_t lane;
    XcvrChannel* channel;
};

// A connector cage of a unit, and the object for a connection without cage
// (type 0). Registers of the unit's probe-unit area, which the caller selects
// before every cage operation:
//   0x10  selector: (number + offset) & 0xF, offset 0 for the cage itself,
//         the lane of a cage channel for that channel
//   0x11  cage events (read and discarded by some set-ups)
//   0x12  control (bits 0-3, written) and status of the selected cage: bit 8
//         cable plugged, bit 9 QSFP module interrupt or TX fault, bit 10 RX LOS
//   0x13  channel mask
// The channel bit of a cage channel is bit (number + lane) mod 32 of a
// 16-bit register value.
class Cage
{
public:
    explicit Cage(RegBlock& regs);
    virtual ~Cage() = default;

    // Prepares the cage, sets its channel mask and hands the presence to the
    // channels.
    virtual void Setup();
    virtual void UpdatePresence();
    // Sends the status as an information message, then hands the presence to
    // every channel.
    virtual void ReportStatus();
    virtual void SetChannelMask();

    void SelectSub(uint8_t offset);
    void AddChannel(uint8_t lane, XcvrChannel& channel) { channels_.push_back({lane, &channel}); }

    uint8_t getNumber() const { return number_; }
    void setNumber(uint8_t number) { number_ = number; }
    uint8_t getType() const { return type_; }
    void setType(uint8_t type) { type_ = type; }
    std::size_t ChannelCount() const { return channels_.size(); }
    const CageChannel& GetChannel(std::size_t index) const { return channels_.at(index); }

protected:
    static constexpr uint16_t kPlugged = 0x100;
    static constexpr uint16_t kFault = 0x200;
    static constexpr uint16_t kRxLos = 0x400;

    uint16_t ChannelBit(const CageChannel& ch) const;
    uint16_t ChannelBits() const;
    // Writes control bits of every cage channel's selector.
    void WriteChannelControls(uint16_t value, uint16_t mask);
    // Selects the cage, reads its status and opens the report with the
    // header of this kind of cage and the cable line.
    std::string BeginReport(const char* kind, uint16_t& status);
    // Sends the report, then hands the presence to every channel.
    void Report(const std::string& text, bool plugged);

    RegBlock& regs_;
    StatusMsgSender* sender_;
    uint8_t number_ = 255;
    uint8_t type_ = 255;
    std::vector<CageChannel> channels_;
};
