#pragma once

#include "platform/probe/SimFlashFile.h"
#include "platform/probe/SimPart.h"
#include "platform/probe/SimScenario.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The probe's configuration flash behind its command interpreter (platform
// registers 0xD7 to 0xDE and the feature FIFO 0xFB).
//
// Commands (word 0 bits 24-31), replies echo the character:
//   0x30 sector erase {w0, first, last}: reply {w0', first}.
//   0x31 page program {w0, address, data...}: w0 bits 0-7 length - 1,
//        bit 20 section 3, bit 21 erase the 64 KiB block first, bit 22 erase
//        the 4 KiB block first, bit 23 last page. Programming only clears
//        bits; a byte that would need a 0 turned into 1 reads back wrong and
//        sets the mismatch flag. Only the last page is answered; its reply
//        carries the flags of every page since the previous reply.
//   0x32 page read {w0, address}: reply {w0', address, 64 data words}. A
//        section-3 read also loads the feature FIFO with the page's first
//        54 bytes.
//   anything else: reply {w0 with bit 20 (unknown command)}.
// Reply flags: bit 21 readback mismatch, bit 22 device failure, bit 23
// restricted section. A section-3 read needs 0xD7 bit 12 and a section-3
// program 0xD7 bit 13 written before; without it the command is refused as
// restricted.
//
// A flash kept in a file (KeepIn) takes its content from the file when there
// is one for a device of its size, and writes it back (SimFlashFile) whenever
// a program ends: after an answered erase and after an image's last page.
class SimFlash : public SimPart
{
public:
    struct Faults
    {
        bool identifyNeverDone = false;
        bool overrideIdentity = false;
        SimFlashRecord identity;     // used when overrideIdentity
        bool verifyFails = false;    // every program reply reports a mismatch
        bool deviceFailure = false;  // bit 22 on erase and program replies
        bool restricted = false;     // bit 23 on erase and program replies
        bool neverDone = false;      // 0xDB bit 1 never rises
        bool stuckBusy = false;      // 0xDB bit 0 stays set, even after a flush
        bool overflow = false;       // 0xDB bit 2 with the done bit
        bool noReply = false;        // 0xDD never reports a reply
        bool shortReadReply = false; // page reads answer with 10 words only
        uint16_t discardedCount = 0; // 0xDE
        bool overrideFeatureStatus = false;
        uint16_t featureStatus = 0; // 0xFB status word when overridden
        int featureLength = -1;     // bytes loaded into the feature FIFO (-1: 54)
    };

    explicit SimFlash(const SimScenario& scenario);

    bool Owns(uint8_t kind, uint8_t reg) const override
    {
        return kind == SimArea::kPlatform && ((reg >= 0xD7 && reg <= 0xDE) || reg == 0xFB);
    }
    // The interpreter takes the written bits (value AND mask), not a stored
    // register: its registers are command ports.
    void Write(SimArea& area, uint8_t reg, uint16_t next, uint16_t value, uint16_t mask) override;
    uint16_t Read(SimArea& area, uint8_t reg) override;

    Faults& faults() { return faults_; }
    const Faults& faults() const { return faults_; }

    uint32_t SizeBytes() const { return size_; }
    // First byte of the device's upper half; section 3 is the 4 KiB below it.
    uint32_t UpperHalf() const { return size_ / 2; }
    uint8_t Byte(uint32_t address) const;
    void SetBytes(uint32_t address, const std::vector<uint8_t>& bytes);
    // The file this flash's content lives in from now on; loaded at once when it exists.
    void KeepIn(const std::string& path);
    // Writes the content to its file, when it has one.
    void Keep() const;
    // Interpreter status bits and packets seen, for assertions.
    uint32_t PacketCount() const { return packets_; }
    const std::vector<uint32_t>& LastPacket() const { return lastPacket_; }

private:
    static constexpr uint32_t kPage = SimFlashFile::kPage;

    SimFlashRecord Identity() const { return faults_.overrideIdentity ? faults_.identity : record_; }
    void Execute();
    void Erase(uint32_t first, uint32_t last);
    void Reply(std::vector<uint32_t> words);

    SimFlashRecord record_;
    uint32_t size_;
    SimFlashFile::Pages pages_; // absent page: erased (0xFF)
    std::string keepPath_;
    Faults faults_;

    bool identified_ = false;
    bool identifyPending_ = false;
    bool readSection3_ = false;
    bool programSection3_ = false;

    bool armed_ = false;
    uint8_t index_ = 0;
    std::size_t expectedHalves_ = 0;
    std::vector<uint16_t> halves_;
    bool done_ = false;
    bool overflowFlag_ = false;
    bool unknownIndex_ = false;
    uint32_t programFlags_ = 0; // accumulated over pages until the last one

    std::vector<uint16_t> reply_; // halves, low first
    std::size_t replyPos_ = 0;

    std::vector<uint8_t> feature_;
    int featurePos_ = -1; // -1: next read returns the status word

    uint32_t packets_ = 0;
    std::vector<uint32_t> lastPacket_;
};
