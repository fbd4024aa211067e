/*
 * Identifies the configuration flash and erases, programs and reads its sections through the
 * command interpreter. Identify must succeed first, because the size it sets marks the device as
 * usable and fixes where sections 2 and 3 lie. Each operation then selects its section, sends a
 * packet with absolute addresses and has the reply checked by DecodeReply. Programming also keeps
 * state between calls: a failed page makes the following ones be discarded. The selected section
 * range is shared state that every operation overwrites.
 */
#include "probesw/core/FlashDevice.h"

#include "kcom/RegisterAccess.h"
#include "probesw/core/HexText.h"
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/RegBlock.h"

#include <string>

namespace {

constexpr uint16_t kIdent = 0xD7;
constexpr uint16_t kIdentType = 0xD8;
constexpr uint16_t kDiscardedCount = 0xDE;

constexpr uint32_t kSectionSize = 0xEB8000;
constexpr uint32_t kSection3Size = 4096;
// Two leading words plus 256 / 4 = 64 data words make 66.
constexpr std::size_t kReadReplyWords = 2 + FlashDevice::kPageSize / 4;

// The ids are printed in decimal, so 0x20 against 0x01 reads "Expected=32,Device=1".
std::string Mismatch(uint8_t expected, uint8_t device)
{
    return "Expected=" + std::to_string(expected) + ",Device=" + std::to_string(device);
}

} // namespace

FlashDevice::FlashDevice(RegBlock& regs, const IdRomEntry& expected)
    : regs_(regs), interpreter_(regs, 0), expected_(expected)
{
}

VelResStd FlashDevice::Identify()
{
    VelResStd result;
    regs_.SelectArea(RegBlock::kPlatformArea, 0);
    regs_.Write(kIdent, 0x8000, 0x8000);
    bool done = false;
    // Gives up after 100 reads without the done bit, so a silent device cannot block the thread.
    for (int i = 0; i < 100 && !done; ++i)
        done = regs_.Read(kIdent) & 0x100;
    if (!done) {
        result.AddMsg(ProbeStatus::FlashNotReady, "", StatusSeverity::Critical);
        return result;
    }
    const uint8_t manufacturer = static_cast<uint8_t>(regs_.Read(kIdent) & 0xFF);
    // The three ids are compared without stopping at the first mismatch, so one call reports all
    // that differ.
    if (manufacturer != expected_.manufacturerId)
        result.AddMsg(ProbeStatus::FlashManufacturerIdMismatch,
                      Mismatch(expected_.manufacturerId, manufacturer), StatusSeverity::Critical);
    const uint16_t id = regs_.Read(kIdentType);
    const uint8_t type = static_cast<uint8_t>(id >> 8);
    const uint8_t density = static_cast<uint8_t>(id & 0xFF);
    if (type != expected_.memoryType)
        result.AddMsg(ProbeStatus::FlashMemoryTypeMismatch, Mismatch(expected_.memoryType, type),
                      StatusSeverity::Critical);
    if (density != expected_.density)
        result.AddMsg(ProbeStatus::FlashDensityMismatch, Mismatch(expected_.density, density),
                      StatusSeverity::Critical);
    // Any mismatch or other density leaves 0, which NotIdentified turns into a failure of the
    // later operations.
    size_ = 0;
    if (!result.HasCritical())
        size_ = density == 0x39 ? 256 : density == 0x3A ? 512 : 0;
    return result;
}

// Addresses are in bytes and the end is inclusive. For a 256 Mbit device H is 256 * 65536 =
// 0x1000000, so section 2 runs from 0x1000000 to 0x1EB7FFF and section 3 from 0xFFF000 to
// 0xFFFFFF.
VelResStd FlashDevice::SelectSection(int32_t section)
{
    VelResStd result;
    uint32_t start = 0;
    uint32_t size = 0;
    switch (section) {
    case 1:
        size = kSectionSize;
        break;
    case 2:
        start = UpperHalf();
        size = kSectionSize;
        break;
    case 3:
        start = UpperHalf() - kSection3Size;
        size = kSection3Size;
        break;
    default:
        result.AddMsg(ProbeStatus::FlashUnknownSection,
                      "Section index=" + std::to_string(static_cast<uint16_t>(section)),
                      StatusSeverity::Critical);
        break;
    }
    // For an unknown section the size is 0 and the end wraps to 0xFFFFFFFF, so callers must check
    // the result before they use the range.
    sectionStart_ = start;
    sectionEnd_ = start + size - 1;
    return result;
}

// A device whose identity matched but whose density is unknown has no
// sections: every operation on it fails, so nothing reports success while
// nothing was written.
bool FlashDevice::NotIdentified(VelResStd& result) const
{
    if (size_ != 0)
        return false;
    result.AddMsg(ProbeStatus::FlashNotReady, "Device not identified.", StatusSeverity::Critical);
    return true;
}

VelResStd FlashDevice::Erase(const ProgramFlash& request)
{
    VelResStd result;
    if (NotIdentified(result))
        return result;
    // Must precede the packet, which carries the first and last address set here.
    result.Append(SelectSection(request.getTarget()));
    if (result.HasCritical())
        return result;
    result.Append(interpreter_.Send({0x30800000u, sectionStart_, sectionEnd_}));
    if (result.HasCritical())
        return result;
    const VelResVStd<std::vector<uint32_t>> reply = interpreter_.WaitReply();
    // With no reply words there is nothing to decode, so the messages of the wait itself are
    // passed on.
    if (reply.getValue().empty())
        result.Append(reply);
    else
        result.Append(DecodeReply(reply.getValue()));
    return result;
}

VelResStd FlashDevice::ProgramPage(const ProgramFlash& request)
{
    VelResStd result;
    if (NotIdentified(result))
        return result;
    // Relative to the start of the section; the section start is added when the packet is built.
    const uint32_t address = static_cast<uint32_t>(request.getAddress());
    if (discarding_) {
        if (address == 0) {
            // A new image at the start of a section: the failed one is over.
            discarding_ = false;
            discardedPages_ = 0;
        } else {
            // Discarded pages return without a message until the last one. If the third page of
            // ten fails, the next six are dropped silently and the tenth reports "Discarded
            // pages=7".
            ++discardedPages_;
            if (request.getLast()) {
                result.AddMsg(ProbeStatus::FlashPageProgramDiscarded,
                              "Discarded pages=" + std::to_string(discardedPages_), StatusSeverity::Critical);
                discarding_ = false;
                discardedPages_ = 0;
            }
            return result;
        }
    }

    const int32_t target = request.getTarget();
    result.Append(SelectSection(target));
    // Rounds up to a multiple of 16: 20 bytes become 32 and 256 stay 256, while 257 become 272 and
    // are refused as too large.
    const std::size_t length = (request.getData().size() + 15) / 16 * 16;
    if (result.HasCritical()) {
        // the section is unknown
    } else if (address % kPageSize != 0) {
        result.AddMsg(ProbeStatus::FlashPageMisaligned,
                      std::to_string(address) + "not aligned on " + std::to_string(kPageSize) +
                          "bytes boundary.",
                      StatusSeverity::Critical);
    } else if (length == 0 || length > kPageSize) {
        result.AddMsg(ProbeStatus::FlashPageTooLarge, "Size=" + std::to_string(length),
                      StatusSeverity::Critical);
    } else {
        const uint32_t h = UpperHalf();
        const bool lastBlock = (((h - 1) >> 16) & (address >> 16)) == (h >> 16) - 1;
        // The low byte holds the length minus one, so that 256 fits: 32 bytes give 0x3100011F and
        // 256 give 0x310001FF.
        uint32_t w0 = 0x31000100u | ((length - 1) & 0xFF);
        if (request.getLast())
            w0 |= 1u << 23;
        if (target == 3)
            w0 |= 1u << 20;
        if (lastBlock || target == 3) {
            // Section 3 is only 4 KiB long, so within it just address 0 gets this bit.
            if (address % 4096 == 0)
                w0 |= 1u << 22;
        } else if (address % 65536 == 0) {
            w0 |= 1u << 21;
        }
        if (target == 3) {
            regs_.SelectArea(RegBlock::kPlatformArea, 0);
            regs_.Write(kIdent, 0x2000, 0x2000);
        }

        // Bytes past the data up to the rounded length are sent as 0xFF, which
        // leaves erased flash as it is.
        std::vector<uint32_t> words{w0, sectionStart_ + address};
        const std::vector<uint8_t>& data = request.getData();
        // The first byte goes into the lowest bits. The bytes 0x11 and 0x22 with no data after
        // them give 0xFFFF2211.
        for (std::size_t i = 0; i < length; i += 4) {
            uint32_t w = 0;
            for (std::size_t b = 0; b < 4; ++b)
                w |= uint32_t(i + b < data.size() ? data[i + b] : 0xFF) << (8 * b);
            words.push_back(w);
        }
        result.Append(interpreter_.Send(words));
        // Only the last page waits for a reply. For the pages before it, success means no more
        // than that the packet was sent.
        if (!result.HasCritical() && request.getLast()) {
            const VelResVStd<std::vector<uint32_t>> reply = interpreter_.WaitReply();
            if (reply.getValue().empty())
                result.Append(reply); // a reply that never came is no success
            else
                result.Append(DecodeReply(reply.getValue()));
        }
    }
    // Reached by every page that was not discarded, so a page that succeeds also ends the
    // discarding state.
    discarding_ = result.HasCritical();
    discardedPages_ = 0;
    return result;
}

VelResVStd<std::vector<uint8_t>> FlashDevice::ReadPage(const ProgramFlash& request)
{
    VelResVStd<std::vector<uint8_t>> result;
    if (NotIdentified(result))
        return result;
    const int32_t target = request.getTarget();
    result.Append(SelectSection(target));
    if (result.HasCritical())
        return result;
    // The low byte is the page length minus one, as in the program packet.
    uint32_t w0 = 0x320000FFu;
    if (target == 3) {
        w0 |= 1u << 20;
        regs_.SelectArea(RegBlock::kPlatformArea, 0);
        regs_.Write(kIdent, 0x1000, 0x1000);
    }
    result.Append(interpreter_.Send({w0, sectionStart_ + static_cast<uint32_t>(request.getAddress())}));
    if (result.HasCritical())
        return result;
    const VelResVStd<std::vector<uint32_t>> reply = interpreter_.WaitReply();
    const std::vector<uint32_t>& words = reply.getValue();
    if (words.empty()) {
        result.Append(reply);
        return result;
    }
    result.Append(DecodeReply(words));
    if (result.HasCritical())
        return result;
    // Checked before the copy, which reads up to words[65].
    if (words.size() < kReadReplyWords) {
        result.AddMsg(ProbeStatus::FlashDeviceFailure,
                      "Page Read reply words=" + std::to_string(words.size()) +
                          ", expected=" + std::to_string(kReadReplyWords),
                      StatusSeverity::Critical);
        return result;
    }
    std::vector<uint8_t>& page = result.getValue();
    page.resize(kPageSize);
    // Undoes the packing used for programming: byte 5 comes from bits 8 to 15 of words[3].
    for (std::size_t i = 0; i < kPageSize; ++i)
        page[i] = static_cast<uint8_t>(words[2 + i / 4] >> (8 * (i % 4)));
    return result;
}

VelResStd FlashDevice::DecodeReply(const std::vector<uint32_t>& words)
{
    VelResStd result;
    // An empty reply counts as word 0, which matches no command and has no flag set.
    const uint32_t w0 = words.empty() ? 0 : words[0];
    const uint8_t command = static_cast<uint8_t>(w0 >> 24);
    switch (command) {
    // The command bytes are the ASCII digits: 0x30800000 >> 24 is 0x30, which is '0'.
    case '0':
        if (w0 & (1u << 22))
            result.AddMsg(ProbeStatus::FlashDeviceFailure, "Sector Erase", StatusSeverity::Critical);
        if (w0 & (1u << 23))
            result.AddMsg(ProbeStatus::FlashRestrictedSection, "Sector Erase", StatusSeverity::Critical);
        if (result.HasCritical())
            result.AddMsg(ProbeStatus::FlashErrorAddress,
                          "sector address=" + HexText(words.size() > 1 ? words[1] : 0, 8),
                          StatusSeverity::Critical);
        break;
    case '1':
        if (w0 & (1u << 22))
            result.AddMsg(ProbeStatus::FlashDeviceFailure, "Page Program", StatusSeverity::Critical);
        if (w0 & (1u << 23))
            result.AddMsg(ProbeStatus::FlashRestrictedSection, "Page Program", StatusSeverity::Critical);
        if (w0 & (1u << 21))
            result.AddMsg(ProbeStatus::FlashReadbackMismatch, "Page Program", StatusSeverity::Critical);
        break;
    case '2':
        break;
    default:
        if (w0 & (1u << 20))
            result.AddMsg(ProbeStatus::FlashUnknownCmd, "command index=" + HexText(command, 2),
                          StatusSeverity::Critical);
        break;
    }
    regs_.SelectArea(RegBlock::kPlatformArea, 0);
    // Read after every reply, whatever its command, so a nonzero count makes even a reply without
    // error flags a failure.
    const uint16_t discarded = regs_.Read(kDiscardedCount);
    if (discarded != 0)
        result.AddMsg(ProbeStatus::FlashUnknownCmd, "count=" + std::to_string(discarded),
                      StatusSeverity::Critical);
    return result;
}
