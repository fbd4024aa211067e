#pragma once

#include "probesw/core/CmdInterpreter.h"
#include "probesw/core/IdRomRecords.h"
#include "probesw/core/VelResVStd.h"

#include <cstdint>
#include <vector>

class ProgramFlash;
class RegBlock;

// The probe's configuration flash, reached through command interpreter 0.
// Identification through platform registers 0xD7 (bit 15 starts it, bit 8
// done, bits 0-7 manufacturer id) and 0xD8 (bits 8-15 memory type, bits 0-7
// density code). With H the first byte of the upper half, the sections are
// 1: [0, 0xEB8000), 2: [H, H + 0xEB8000), 3: the 4 KiB below H.
// Command packets (word 0 bits 24-31 the command, echoed in the reply):
//   sector erase  {0x30800000, first, last}
//   page program  {0x31000100 | length - 1 | bit 20 section 3 | bit 21 64 KiB
//                  block start | bit 22 4 KiB block start | bit 23 last page,
//                  address, data words}
//   page read     {0x320000FF | bit 20 section 3, address}; the reply holds
//                  the 256 bytes in words 2 to 65.
// Reply flags: bit 20 unknown command, 21 readback mismatch, 22 device
// failure, 23 restricted section. Every entry has severity 4.
class FlashDevice
{
public:
    static constexpr uint32_t kPageSize = 256;

    FlashDevice(RegBlock& regs, const IdRomEntry& expected);

    VelResStd Identify();
    VelResStd SelectSection(int32_t section);
    VelResStd Erase(const ProgramFlash& request);
    // After a failed page the device discards the pages that follow, until
    // the image ends (its last page reports FlashPageProgramDiscarded) or a new image starts
    // at the start of a section.
    VelResStd ProgramPage(const ProgramFlash& request);
    // The value is the page's 256 bytes, empty when the read failed.
    VelResVStd<std::vector<uint8_t>> ReadPage(const ProgramFlash& request);
    VelResStd DecodeReply(const std::vector<uint32_t>& words);

    // Mbit: 256 or 512 once identified; 0 means not identified.
    uint32_t getSize() const { return size_; }
    uint32_t getSectionStart() const { return sectionStart_; }
    uint32_t getSectionEnd() const { return sectionEnd_; }
    bool IsDiscarding() const { return discarding_; }
    uint32_t getDiscardedPages() const { return discardedPages_; }
    CmdInterpreter& getInterpreter() { return interpreter_; }

private:
    uint32_t UpperHalf() const { return size_ * 65536u; }
    bool NotIdentified(VelResStd& result) const;

    RegBlock& regs_;
    CmdInterpreter interpreter_;
    IdRomEntry expected_;
    uint32_t size_ = 0;
    uint32_t sectionStart_ = 0;
    uint32_t sectionEnd_ = 0;
    bool discarding_ = false;
    uint32_t discardedPages_ = 0;
};
