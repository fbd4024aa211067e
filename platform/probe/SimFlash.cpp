/*
 * Emulates a flash device behind a packet interface. Writes to 0xD9 arm a packet of known length,
 * writes to 0xDA fill it in 16-bit halves, and the last half runs Execute at once, which changes
 * the pages and queues an answer for 0xDC and 0xDD. Section-3 access is granted beforehand through
 * 0xD7 and used up by the command. Several reads have side effects: they complete an identify,
 * consume the reply or advance the feature FIFO.
 */
#include "platform/probe/SimFlash.h"

#include <algorithm>

namespace {

constexpr uint32_t kMismatch = 1u << 21;
constexpr uint32_t kDeviceFailure = 1u << 22;
constexpr uint32_t kRestricted = 1u << 23;

} // namespace

SimFlash::SimFlash(const SimScenario& scenario)
{
    if (!scenario.flash.empty())
        record_ = scenario.flash.front();
    // 512 Mbit for density 0x3A, 256 Mbit otherwise.
    size_ = (record_.density == 0x3A ? 512u : 256u) * 1024u * 1024u / 8u;
    // Needs size_ to be set already. For a 256 Mbit device the upper half starts at 0x1000000, so
    // the feature page goes to 0xFFF000.
    SetBytes(UpperHalf() - kPage, scenario.featurePage);
}

uint8_t SimFlash::Byte(uint32_t address) const
{
    auto it = pages_.find(address / kPage);
    return it == pages_.end() ? 0xFF : it->second[address % kPage];
}

// Stores the bytes as given, without the AND that programming applies, and drops those past the
// end of the device. A page touched for the first time starts as 0xFF, so its other bytes still
// read erased.
void SimFlash::SetBytes(uint32_t address, const std::vector<uint8_t>& bytes)
{
    for (std::size_t i = 0; i < bytes.size() && address + i < size_; ++i) {
        const uint32_t a = address + static_cast<uint32_t>(i);
        auto it = pages_.find(a / kPage);
        if (it == pages_.end()) {
            std::array<uint8_t, kPage> page;
            page.fill(0xFF);
            it = pages_.emplace(a / kPage, page).first;
        }
        it->second[a % kPage] = bytes[i];
    }
}

void SimFlash::KeepIn(const std::string& path)
{
    // The path is kept even when loading fails; the current content then stays and the next Keep
    // writes it there.
    keepPath_ = path;
    uint32_t size = 0;
    SimFlashFile::Pages pages;
    // A file of another device (another scenario's density) is not this flash's content.
    if (SimFlashFile::Load(path, size, pages) && size == size_)
        pages_ = std::move(pages);
}

void SimFlash::Keep() const
{
    if (!keepPath_.empty())
        SimFlashFile::Save(keepPath_, size_, pages_);
}

// Both bounds are inclusive and last is clamped to the device. Erasing 0x1800 to 0x27FF clears
// offsets 0x800-0xFFF of page 1 and 0x000-0x7FF of page 2. Absent pages already read 0xFF and are
// skipped.
void SimFlash::Erase(uint32_t first, uint32_t last)
{
    if (first >= size_)
        return;
    last = std::min(last, size_ - 1);
    for (uint32_t page = first / kPage; page <= last / kPage; ++page) {
        auto it = pages_.find(page);
        if (it == pages_.end())
            continue;
        const uint32_t lo = std::max(first, page * kPage) - page * kPage;
        const uint32_t hi = std::min(last, page * kPage + kPage - 1) - page * kPage;
        std::fill(it->second.begin() + lo, it->second.begin() + hi + 1, 0xFF);
    }
}

void SimFlash::Reply(std::vector<uint32_t> words)
{
    if (faults_.noReply)
        return;
    // A new reply replaces whatever the host has not read of the previous one.
    reply_.clear();
    for (uint32_t w : words) {
        reply_.push_back(static_cast<uint16_t>(w & 0xFFFF));
        reply_.push_back(static_cast<uint16_t>(w >> 16));
    }
    replyPos_ = 0;
}

void SimFlash::Write(SimArea&, uint8_t reg, uint16_t, uint16_t value, uint16_t mask)
{
    const uint16_t set = value & mask;
    switch (reg) {
    case 0xD7:
        if (set & 0x8000) {
            identifyPending_ = true;
            identified_ = false;
        }
        // The section-3 grants stay set until a section-3 command clears them; writing the bit as
        // 0 does not withdraw them.
        if (set & 0x1000)
            readSection3_ = true;
        if (set & 0x2000)
            programSection3_ = true;
        break;
    case 0xD9:
        // The flush is tested first and leaves the case, so a write that also carries a length
        // does not arm a packet.
        if ((mask & 0x1000) && (value & 0x1000)) {
            armed_ = false;
            halves_.clear();
            done_ = false;
            overflowFlag_ = false;
            unknownIndex_ = false;
            reply_.clear();
            replyPos_ = 0;
            break;
        }
        // Arms only when the mask covers the whole index and length field. A length field of 0x41
        // means 66 words, or 132 halves: command, address and 64 data words.
        if ((mask & 0x0FFF) == 0x0FFF) {
            index_ = static_cast<uint8_t>((value >> 8) & 0xF);
            expectedHalves_ = 2 * ((value & 0xFF) + 1u);
            halves_.clear();
            armed_ = true;
            done_ = false;
            overflowFlag_ = false;
            unknownIndex_ = false;
        }
        break;
    case 0xDA: {
        const uint16_t half = value & mask;
        // Halves sent before arming, or after the packet is complete, are dropped and only raise
        // the overflow flag.
        if (!armed_ || halves_.size() >= expectedHalves_) {
            overflowFlag_ = true;
            break;
        }
        halves_.push_back(half);
        if (halves_.size() == expectedHalves_) {
            // A packet for an index other than 0 is not executed, yet it still ends as done, with
            // the unknown-index bit beside it.
            armed_ = false;
            if (index_ != 0)
                unknownIndex_ = true;
            else
                Execute();
            done_ = true;
        }
        break;
    }
    case 0xFB:
        // Any access, a mask-0 strobe included, restarts the FIFO read-out
        // at its status word.
        featurePos_ = -1;
        break;
    default:
        break;
    }
}

uint16_t SimFlash::Read(SimArea&, uint8_t reg)
{
    const SimFlashRecord id = Identity();
    switch (reg) {
    case 0xD7: {
        uint16_t v = (readSection3_ ? 0x1000 : 0) | (programSection3_ ? 0x2000 : 0);
        // The first read after an identify request completes it, and that same read already
        // returns bit 8 and the manufacturer.
        if (identifyPending_ && !faults_.identifyNeverDone) {
            identifyPending_ = false;
            identified_ = true;
        }
        if (identified_)
            v |= 0x0100 | id.manufacturer;
        return v;
    }
    case 0xD8:
        return identified_ ? static_cast<uint16_t>((id.memoryType << 8) | id.density) : 0;
    case 0xDB: {
        uint16_t v = 0;
        // Busy means a packet is partly received; an armed packet without halves does not count.
        if (faults_.stuckBusy || (armed_ && !halves_.empty()))
            v |= 0x1;
        if (done_ && !faults_.neverDone)
            v |= 0x2;
        if (overflowFlag_ || (done_ && faults_.overflow))
            v |= 0x4;
        if (unknownIndex_)
            v |= 0x8;
        return v;
    }
    case 0xDC: {
        if (replyPos_ >= reply_.size())
            return 0;
        const uint16_t v = reply_[replyPos_++];
        // Clearing after the last half makes 0xDD report nothing until the next reply.
        if (replyPos_ >= reply_.size()) {
            reply_.clear();
            replyPos_ = 0;
        }
        return v;
    }
    case 0xDD:
        // The word count shows only before the first half is taken. A full page-read reply has 66
        // words and reads as 0x142.
        if (reply_.empty() || replyPos_ != 0)
            return 0;
        return static_cast<uint16_t>(0x100 | ((reply_.size() / 2) & 0xFF));
    case 0xDE:
        return faults_.discardedCount;
    case 0xFB: {
        // The first read returns the status word, 0xC036 for 54 bytes; the following ones return a
        // byte each with bit 15 set, then 0 once the bytes run out.
        if (featurePos_ < 0) {
            featurePos_ = 0;
            if (faults_.overrideFeatureStatus)
                return faults_.featureStatus;
            return feature_.empty() ? 0 : static_cast<uint16_t>(0xC000 | (feature_.size() & 0xFF));
        }
        if (static_cast<std::size_t>(featurePos_) < feature_.size())
            return static_cast<uint16_t>(0x8000 | feature_[featurePos_++]);
        return 0;
    }
    default:
        return 0;
    }
}

void SimFlash::Execute()
{
    // Halves pair up low first. The length field counts from 1, so words[0] exists for every
    // packet that gets here.
    std::vector<uint32_t> words(halves_.size() / 2);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = uint32_t(halves_[2 * i]) | (uint32_t(halves_[2 * i + 1]) << 16);
    ++packets_;
    lastPacket_ = words;

    const uint32_t w0 = words[0];
    const uint32_t w1 = words.size() > 1 ? words[1] : 0;
    const uint8_t command = static_cast<uint8_t>(w0 >> 24);
    const bool section3 = (w0 >> 20) & 1;
    const uint32_t echo = uint32_t(command) << 24;

    switch (command) {
    case 0x30: {
        // Without a third word the range shrinks to the single byte at w1.
        const uint32_t last = words.size() > 2 ? words[2] : w1;
        uint32_t flags = 0;
        if (faults_.deviceFailure)
            flags |= kDeviceFailure;
        if (faults_.restricted)
            flags |= kRestricted;
        // A failed or restricted erase leaves content and file alone but is still answered.
        if (flags == 0) {
            Erase(w1, last);
            Keep();
        }
        Reply({echo | flags, w1});
        break;
    }
    case 0x31: {
        const bool last = (w0 >> 23) & 1;
        uint32_t flags = 0;
        if (faults_.deviceFailure)
            flags |= kDeviceFailure;
        if (faults_.restricted || (section3 && !programSection3_))
            flags |= kRestricted;
        // The grant is spent even if a fault refuses this page, so each section-3 page needs its
        // own write of 0xD7 bit 13.
        if (section3)
            programSection3_ = false;
        if (flags == 0) {
            // Erasing has to come before programming, which can only clear bits. For address
            // 0x12345 the 64 KiB erase covers 0x10000-0x1FFFF and the 4 KiB one 0x12000-0x12FFF.
            if ((w0 >> 21) & 1)
                Erase(w1 & ~0xFFFFu, (w1 & ~0xFFFFu) + 0xFFFF);
            if ((w0 >> 22) & 1)
                Erase(w1 & ~0xFFFu, (w1 & ~0xFFFu) + 0xFFF);
            // A packet cut short (no address or fewer data words than its
            // length field says) programs only the bytes it carries.
            const std::size_t carried = words.size() > 2 ? (words.size() - 2) * 4 : 0;
            const std::size_t length = std::min<std::size_t>((w0 & 0xFF) + 1u, carried);
            std::vector<uint8_t> bytes(length);
            for (std::size_t i = 0; i < length; ++i) {
                const uint8_t data = static_cast<uint8_t>(words[2 + i / 4] >> (8 * (i % 4)));
                const uint8_t old = Byte(w1 + static_cast<uint32_t>(i));
                // Old 0xF0 programmed with 0x3C becomes 0x30, which differs from the data and so
                // sets the mismatch flag.
                bytes[i] = old & data;
                if (bytes[i] != data)
                    flags |= kMismatch;
            }
            SetBytes(w1, bytes);
            if (faults_.verifyFails)
                flags |= kMismatch;
        }
        // Pages before the last get no answer, so their flags are gathered here; one refused page
        // shows in the final reply even if the later pages succeed.
        programFlags_ |= flags;
        if (last) {
            Keep();
            Reply({echo | programFlags_, w1});
            programFlags_ = 0;
        }
        break;
    }
    case 0x32: {
        uint32_t flags = 0;
        if (section3 && !readSection3_)
            flags |= kRestricted;
        if (section3)
            readSection3_ = false;
        std::vector<uint32_t> reply{echo | flags, w1};
        const std::size_t dataWords = faults_.shortReadReply ? 8 : 64;
        for (std::size_t i = 0; i < dataWords; ++i) {
            uint32_t w = 0;
            for (uint32_t b = 0; b < 4; ++b)
                w |= uint32_t(Byte(w1 + static_cast<uint32_t>(i * 4 + b))) << (8 * b);
            reply.push_back(w);
        }
        // Only a granted section-3 read reloads the feature FIFO, and it rewinds it so that the
        // status word comes first again.
        if (section3 && flags == 0) {
            const std::size_t n =
                faults_.featureLength < 0 ? 54 : static_cast<std::size_t>(faults_.featureLength);
            feature_.clear();
            for (std::size_t i = 0; i < n; ++i)
                feature_.push_back(Byte(w1 + static_cast<uint32_t>(i)));
            featurePos_ = -1;
        }
        Reply(reply);
        break;
    }
    default:
        Reply({w0 | (1u << 20)});
        break;
    }
}
