/*
 * Drives one connector cage through a selector register that decides which cage or lane register
 * 0x12 refers to. Every access to 0x12 here is therefore preceded by SelectSub, and the plugged
 * bit read there is passed on to the channels.
 */
#include "probesw/core/Cage.h"

#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegBlock.h"
#include "probesw/core/StatusMsgSender.h"
#include "probesw/links/XcvrChannel.h"

Cage::Cage(RegBlock& regs) : regs_(regs), sender_(StatusMsgSender::Instance()) {}

void Cage::SelectSub(uint8_t offset)
{
    regs_.Write(0x10, static_cast<uint16_t>((number_ + offset) & 0xF), 0xFFFF);
}

uint16_t Cage::ChannelBit(const CageChannel& ch) const
{
    // Number 4 with lane 1 gives bit 5, 0x20. Positions 16 to 31 do not fit the 16-bit result and
    // give 0.
    return static_cast<uint16_t>(1u << ((number_ + ch.lane) % 32));
}

uint16_t Cage::ChannelBits() const
{
    uint16_t bits = 0;
    for (const auto& ch : channels_)
        bits |= ChannelBit(ch);
    return bits;
}

// Leaves the selector on the last channel, so select offset 0 again before reading the cage's own
// status.
void Cage::WriteChannelControls(uint16_t value, uint16_t mask)
{
    for (const auto& ch : channels_) {
        SelectSub(ch.lane);
        regs_.Write(0x12, value, mask);
    }
}

void Cage::SetChannelMask()
{
    const uint16_t first = channels_.empty() ? 0 : ChannelBit(channels_.front());
    // For number 4 and lanes 0 to 3 the write mask is 0xF0 and the value 0xFFEF: bit 4 is cleared,
    // bits 5 to 7 are set.
    regs_.Write(0x13, static_cast<uint16_t>(0xFFFF & ~first), ChannelBits());
}

void Cage::UpdatePresence()
{
    SelectSub(0);
    const bool plugged = regs_.Read(0x12) & kPlugged;
    for (const auto& ch : channels_)
        ch.channel->SetCablePlugged(plugged);
}

void Cage::Setup()
{
    SelectSub(0);
    regs_.Write(0x12, 0, 0x7);
    regs_.Read(0x11);
    SetChannelMask();
    UpdatePresence();
}

std::string Cage::BeginReport(const char* kind, uint16_t& status)
{
    SelectSub(0);
    status = regs_.Read(0x12);
    return std::string("<CAGE>:: Status of ") + kind + " cage(" + std::to_string(number_) + ")\n" +
           ((status & kPlugged) ? "\tCable plugged.\n" : "\tCable unplugged.\n");
}

void Cage::Report(const std::string& text, bool plugged)
{
    // Without a sender the text is dropped, but the channels still learn the presence.
    if (sender_)
        sender_->SendMsg(ProbeStatus::FreeTextInfo, text);
    for (const auto& ch : channels_)
        ch.channel->SetCablePlugged(plugged);
}

void Cage::ReportStatus()
{
    uint16_t status = 0;
    const std::string text = BeginReport("NO", status);
    Report(text, status & kPlugged);
}
