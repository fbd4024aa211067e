/*
 * Passes command packets to an FPGA command interpreter through 16-bit platform registers and
 * fetches the replies. Send checks the size, tries to clear a busy interpreter, writes the header
 * and then the data, and polls for done. WaitReply is a separate call that polls the reply status
 * and then drains the reply words. Both select the platform area first, and both report failures
 * as entries in the returned result.
 */
#include "probesw/core/CmdInterpreter.h"

#include "probesw/core/EmbSwDelay.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegBlock.h"

#include <string>

namespace {

constexpr uint16_t kControl = 0xD9;
constexpr uint16_t kData = 0xDA;
constexpr uint16_t kStatus = 0xDB;
constexpr uint16_t kReplyData = 0xDC;
constexpr uint16_t kReplyStatus = 0xDD;

} // namespace

CmdInterpreter::CmdInterpreter(RegBlock& regs, uint8_t index)
    : regs_(regs), index_(index), delay_(EmbSwDelay::OfThisThread())
{
}

std::string CmdInterpreter::IndexText() const
{
    return "Index=" + std::to_string(index_);
}

void CmdInterpreter::Flush()
{
    regs_.Write(kControl, 0x1000, 0x1000);
}

VelResStd CmdInterpreter::Send(const std::vector<uint32_t>& words)
{
    VelResStd result;
    // The length field holds words - 1, so an empty packet cannot be expressed; a refused packet
    // touches no register.
    if (words.empty() || words.size() > 255) {
        result.AddMsg(ProbeStatus::InterpFifoOverflow,
                      IndexText() + ", words=" + std::to_string(words.size()), StatusSeverity::Critical);
        return result;
    }
    regs_.SelectArea(RegBlock::kPlatformArea, 0);
    int io = 0;
    uint16_t status = regs_.Read(kStatus, io);
    // A busy interpreter gets one flush and a second look before the packet is given up.
    if (io == 0 && (status & 0x1)) {
        Flush();
        status = regs_.Read(kStatus, io);
        if (io == 0 && (status & 0x1)) {
            result.AddMsg(ProbeStatus::InterpStillBusy, "", StatusSeverity::Critical);
            return result;
        }
    }
    // Covers both reads above: a failed first read skips the flush and lands here with io still
    // set.
    if (io != 0) {
        result.AddMsg(ProbeStatus::PlatformMmrAccessFailed, IndexText(), StatusSeverity::Critical);
        return result;
    }

    const uint16_t n = static_cast<uint16_t>(words.size());
    // Index 2 with 3 words gives 0x202. The mask leaves the flush bit out, and only the low four
    // index bits fit.
    regs_.Write(kControl, static_cast<uint16_t>(((index_ << 8) & 0xF00) | ((n - 1) & 0xFF)), 0xFFF);
    std::vector<uint16_t> halves;
    halves.reserve(2 * n);
    for (uint32_t w : words) {
        // 0x12345678 goes out as 0x5678, then 0x1234.
        halves.push_back(static_cast<uint16_t>(w & 0xFFFF));
        halves.push_back(static_cast<uint16_t>(w >> 16));
    }
    const std::vector<uint16_t> masks(halves.size(), 0xFFFF);
    const uint16_t count = static_cast<uint16_t>(halves.size());
    const uint8_t flag = 0;
    regs_.WriteBlock(kData, halves.data(), masks.data(), &count, &flag);

    int polls = 0;
    do {
        status = regs_.Read(kStatus, io);
        ++polls;
    } while (io == 0 && !(status & 0x2) && polls < kDonePolls);
    if (io != 0) {
        result.AddMsg(ProbeStatus::PlatformMmrAccessFailed, IndexText(), StatusSeverity::Critical);
        Flush();
        return result;
    }
    // No return here, so the error bits of the last status are still reported beside the timeout.
    if (polls >= kDonePolls) {
        result.AddMsg(ProbeStatus::InterpTimeout, IndexText(), StatusSeverity::Critical);
        Flush();
    }
    if (status & 0x4)
        result.AddMsg(ProbeStatus::InterpFifoOverflow, IndexText(), StatusSeverity::Critical);
    if (status & 0x8)
        result.AddMsg(ProbeStatus::InterpUnknownIndex, IndexText(), StatusSeverity::Critical);
    return result;
}

VelResVStd<std::vector<uint32_t>> CmdInterpreter::WaitReply()
{
    VelResVStd<std::vector<uint32_t>> result;
    regs_.SelectArea(RegBlock::kPlatformArea, 0);
    int io = 0;
    uint16_t status = 0;
    for (int polls = 0;; ++polls) {
        status = regs_.Read(kReplyStatus, io);
        if (io != 0) {
            result.AddMsg(ProbeStatus::PlatformMmrAccessFailed, "", StatusSeverity::Critical);
            return result;
        }
        if (status & 0x100)
            break;
        // Tested before the sleep, so a limit of 3 means three reads and two pauses.
        if (polls + 1 >= replyPolls_) {
            result.AddMsg(ProbeStatus::InterpTimeout, "", StatusSeverity::Critical);
            return result;
        }
        delay_.SleepMs(1);
    }
    std::vector<uint32_t>& words = result.getValue();
    // A status of 0x103 means three words, hence six data reads; a count of 0 skips the loop.
    words.resize(status & 0xFF);
    for (uint32_t& w : words) {
        // The low half needs its own statement, because two reads within one expression could run
        // in either order. Its status is saved since the next read reuses io.
        const uint32_t low = regs_.Read(kReplyData, io);
        const int lowStatus = io;
        w = low | uint32_t(regs_.Read(kReplyData, io)) << 16;
        if (lowStatus != 0 || io != 0) {
            words.clear();
            result.AddMsg(ProbeStatus::PlatformMmrAccessFailed, "", StatusSeverity::Critical);
            return result;
        }
    }
    return result;
}
