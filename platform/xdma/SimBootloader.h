#pragma once

#include "base/SRecord.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

// Model of a capture board's embedded software and its bootloader, as the board's 32-bit
// register space at byte addresses and its page input show them:
//
//   0x04  kernel reset        writing 1 resets the hardware kernel: the software stops and the
//                             board enters its bootloader
//   0x08  software status     bit 0: the embedded software runs
//   0x0C  software revision   the running software's revision (major bits 15-8, minor 7-0); its
//                             low 16 bits read 0xFFFE once a kernel reset has completed
//   0x18  error code          the bootloader's error code (below), 0 without an error
//   0x1C  bootloader          bit 0 enable (read and write); bits 5 ready, 6 done, 7 error
//                             (read only)
//
// Pages are 1024-byte type-11 link packets (header word 0x0B009BFF: length 1023, first, last,
// from host) whose 1020 bytes hold whole S-record lines, each ended by CR LF, then zero bytes.
// The bootloader takes pages only while it is enabled and ready after a kernel reset and a
// disable. It checks every record; a termination record (types 7 to 9) ends the image, and
// the software of the image starts after it.
//
// Time advances by one tick per register read (a poll), never by wall time, so a run repeats
// exactly. All public operations are thread-safe (one lock).
class SimBootloader
{
public:
    static constexpr uint32_t kKernelReset = 0x04;
    static constexpr uint32_t kSoftwareStatus = 0x08;
    static constexpr uint32_t kSoftwareRevision = 0x0C;
    static constexpr uint32_t kErrorCode = 0x18;
    static constexpr uint32_t kBootloader = 0x1C;

    static constexpr uint32_t kEnableBit = 1u << 0;
    static constexpr uint32_t kReadyBit = 1u << 5;
    static constexpr uint32_t kDoneBit = 1u << 6;
    static constexpr uint32_t kErrorBit = 1u << 7;

    static constexpr uint32_t kPageSize = 1024;
    static constexpr uint32_t kPageHeader = 0x0B009BFF;

    // Codes of register 0x18.
    enum ErrorCode : uint32_t
    {
        kErrNone = 0,
        kErrPageHeader = 0x101,  // a page that is no 1024-byte type-11 host packet
        kErrNotReady = 0x102,    // a page while the bootloader is not enabled and ready
        kErrLineEnd = 0x103,     // a line without CR LF inside its page
        kErrRecord = 0x104,      // a record that does not parse (syntax or count)
        kErrChecksum = 0x105,    // a record whose checksum is wrong
        kErrRecordCount = 0x106, // a count record (types 5, 6) that disagrees with the data records
        kErrAfterEnd = 0x107,    // a record after the termination record
    };

    enum class State
    {
        Idle,      // no software runs and no reset happened
        Running,   // the software runs
        Resetting, // kernel reset under way
        Loader,    // in the bootloader: waiting for the disable and enable, taking pages
        Finishing, // termination record seen, done bit pending
        Done,      // done bit set, the new software starting
        Failed,    // error bit set
    };

    struct Access
    {
        enum Kind
        {
            Read,
            Write,
            Page
        };
        Kind kind;
        uint32_t address; // register address; for a page its index from 0
        uint32_t value;   // value read or written; for a page its length
        uint32_t code;    // what the access returned
    };

    // Ticks (register reads) the board takes for each step.
    struct Timing
    {
        int resetTicks = 3; // from the reset write until 0x0C shows 0xFFFE
        int readyTicks = 3; // from the disable until the ready bit
        int doneTicks = 2;  // from the termination record until the done bit
        int startTicks = 2; // from the done bit until the new software runs
    };

    struct Faults
    {
        bool resetNeverCompletes = false; // 0x0C never shows 0xFFFE
        bool readyNeverRises = false;
        bool neverDone = false;             // the termination record is taken but done never comes
        std::optional<uint32_t> imageError; // at the termination record: the error bit with this code
        bool softwareNeverStarts = false;
        std::set<uint32_t> failReads;   // register addresses whose reads fail
        std::set<uint32_t> failWrites;  // register addresses whose writes fail
        std::set<int> failPages;        // page indexes (from 0 after each reset) whose writes fail
        uint32_t failCode = 0x90030001; // what a failing access returns, as the driver would
    };

    // running: whether the board's software runs at the start; revision its register form.
    explicit SimBootloader(bool running = true, uint16_t revision = 0x0100);

    uint32_t ReadRegister(uint32_t address, uint32_t& value);
    uint32_t WriteRegister(uint32_t address, uint32_t value);
    uint32_t Write(const uint8_t* buffer, uint32_t length);

    // The revision the software of the next image reports once it runs.
    void SetImageRevision(uint16_t revision);
    void SetTiming(const Timing& timing);
    void SetFaults(const Faults& faults);
    // Register 0x18 as it reads before any error of the model.
    void SetErrorCode(uint32_t code);

    State GetState() const;
    std::vector<Access> AccessLog() const;
    // The records taken from the pages since the last reset, in order.
    std::vector<SRecord> Records() const;
    // Page writes since the last reset, failed ones included.
    int PagesReceived() const;
    uint64_t Ticks() const;

private:
    uint32_t BootloaderValue() const;
    void Tick();
    void Fail(uint32_t code);
    void TakePage(const uint8_t* page);
    void TakeRecord(const SRecord& record);

    mutable std::mutex mutex; // guards every member below
    Timing timing;
    Faults faults;
    State state;
    uint16_t revision;
    uint16_t imageRevision = 0x0100;
    uint32_t errorCode = 0;
    bool enabled = false;
    bool disabledSinceReset = false;
    bool ready = false;
    bool loaded = false; // the done bit: an image was taken whole since the last reset
    uint64_t ticks = 0;
    uint64_t stepTick = 0; // the tick at which the current timed step began
    int pageIndex = 0;
    int dataRecords = 0;
    std::vector<SRecord> records;
    std::vector<Access> log;
};
