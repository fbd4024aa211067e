#pragma once

#include "platform/probe/SimProbe.h"
#include "platform/probe/SimScenario.h"
#include "platform/xdma/SimBootloader.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SimBoardSoftware;

// A simulated capture board behind one xdma channel, as its host sees it:
//   - the user node's 32-bit register space (byte addresses): 0x04 kernel reset, 0x08
//     software status, 0x0C software revision, 0x18 error code and 0x1C bootloader belong to
//     the board's bootloader model (SimBootloader); 0x10 is the FPGA revision (major 31-24,
//     minor 23-16, golden 15, patch 14-0); any other word address is plain storage;
//   - the card-to-host stream: a queue of message packets (exactly 1024 bytes, type 12, no
//     sync word) and data blocks (whole 1032-byte data packets, at most 64), each read taking
//     one item; while the queue is empty, a read takes the FPGA model's uploads as blocks of
//     up to 64 data packets (a block ends after an upload's last packet), made as they are
//     read, so the model's read controller is done only once the host has read its upload;
//   - the host-to-card sink: while the embedded software runs, type-11 packets (header word
//     first, no sync word) whose payloads are joined from a packet with the first flag to one
//     with the last flag into one KCom command frame (its BSON length drops the padding),
//     which the software receives; a packet of another type, or a frame that does not fit its
//     own length, is counted as refused and dropped. While the software does not run (after a
//     kernel reset) every packet is a page for the bootloader.
// The embedded software (SimBoardSoftware) answers through SendMsgFrame, which puts each
// message frame into one message packet; a frame of more than 1020 bytes does not fit one and
// is counted as dropped, never cut. A board made with a software factory runs its software
// while a host holds it open (from the first Open to the last Close), so no software runs on
// once the hosts are gone; the board's state (registers, bootloader, FPGA model) stays.
//
// Deterministic: nothing looks at wall time. Every public operation is thread-safe; a read in
// progress does not block writes or register accesses.
class SimBoard
{
public:
    static constexpr uint32_t kFpgaRevision = 0x10;

    static constexpr uint32_t kMsgPacketSize = 1024;
    static constexpr uint32_t kMsgPayloadSize = 1020;
    static constexpr uint32_t kDataPacketSize = 1032;
    static constexpr uint32_t kMaxDataPackets = 64;
    static constexpr std::size_t kMaxLogEntries = 100000;

    struct Settings
    {
        uint32_t fpgaRevision = 0x01000002;            // 1.0.2
        uint16_t softwareRevision = 0x0100;            // 1.0
        uint16_t imageRevision = 0x0100;               // what the software of a loaded image reports
        uint32_t imageError = 0;                       // non-zero: the bootloader fails every image with it
        SimScenario scenario = SimScenario::Default(); // its feature page holds the serial number
        bool silent = false;                           // the software takes every command and never answers
    };

    struct Faults
    {
        bool openFails = false;
        bool readsFail = false;     // every card-to-host read fails at once
        bool writesFail = false;    // every host-to-card write fails
        bool registersFail = false; // every register access fails
    };

    struct Access
    {
        enum Kind
        {
            Open,
            Read,
            Write,
            RegisterRead,
            RegisterWrite
        };
        Kind kind;
        uint32_t address; // register address; for a read or write the length in bytes
        uint32_t value;   // register value; for a write the packet's header word
        uint32_t code;    // what the call returned
    };

    SimBoard(int channel, const Settings& settings);
    ~SimBoard();
    SimBoard(const SimBoard&) = delete;
    SimBoard& operator=(const SimBoard&) = delete;

    int getChannel() const { return channel; }
    const Settings& getSettings() const { return settings; }
    // The FPGA behind the board's software.
    SimProbe& Probe() { return probe; }
    // The bootloader model, with its own knobs and log.
    SimBootloader& Bootloader() { return bootloader; }

    using SoftwareFactory = std::function<std::unique_ptr<SimBoardSoftware>(SimBoard&)>;

    // The host's calls, through the channel's backend.
    uint32_t Open(std::string& problem);
    // Undoes one successful Open.
    void Close();
    uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t& length, const std::atomic<bool>& stop);
    void WakeReader();
    uint32_t Write(const uint8_t* packet, uint32_t length);
    uint32_t ReadRegister(uint32_t address, uint32_t& value);
    uint32_t WriteRegister(uint32_t address, uint32_t value);

    // The board's side of the card-to-host stream.
    void SendMsgFrame(const uint8_t* frame, uint32_t length);
    // One message packet as given (the first 1024 bytes), whatever its header says.
    void PushMessagePacket(const uint8_t* packet);
    void PushDataBlock(const uint8_t* block, uint32_t length);

    // Replaces the embedded software; null leaves the board without one (commands pile up in
    // ReceivedFrames only).
    void SetSoftware(std::unique_ptr<SimBoardSoftware> software);
    // What the first Open starts and the last Close stops.
    void SetSoftwareFactory(SoftwareFactory factory);
    bool SoftwareRunning() const;

    void SetFaults(const Faults& faults);
    Faults GetFaults() const;

    // The first kMaxLogEntries accesses; the counts go on past it.
    std::vector<Access> AccessLog() const;
    std::size_t CountAccesses(Access::Kind kind) const;
    // Every command frame taken from the host-to-card packets, in order.
    std::vector<std::vector<uint8_t>> ReceivedFrames() const;
    uint32_t RefusedPackets() const;
    uint32_t DroppedFrames() const;
    // Items waiting in the card-to-host queue.
    std::size_t PendingReads() const;

private:
    void Log(Access::Kind kind, uint32_t address, uint32_t value, uint32_t code);
    void Push(std::vector<uint8_t> item);
    // Under h2cMutex: joins one type-11 packet; a finished frame is handed to the software.
    void TakePacket(const uint8_t* packet, uint32_t length);

    const int channel;
    const Settings settings;
    SimProbe probe;
    SimBootloader bootloader;

    mutable std::mutex mutex; // guards the members from here to the next lock
    Faults faults;
    std::vector<Access> log;
    std::size_t counts[Access::RegisterWrite + 1] = {};
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint32_t> registers; // by word address, grown on write
    uint32_t refused = 0;
    uint32_t dropped = 0;

    std::mutex h2cMutex;          // serialises the host-to-card sink and the calls into the software
    std::vector<uint8_t> partial; // payload bytes of the frame being joined
    bool joining = false;
    std::unique_ptr<SimBoardSoftware> software; // guarded by h2cMutex
    SoftwareFactory factory;                    // guarded by h2cMutex
    int opened = 0;                             // guarded by h2cMutex

    mutable std::mutex c2hMutex; // guards queue and wakeups
    std::condition_variable c2hReady;
    std::deque<std::vector<uint8_t>> queue;
    uint64_t wakeups = 0;
    uint64_t uploadsStarted = 0;
};

// The embedded software of a simulated board: takes each KCom command frame the host sends
// and answers through the board's SendMsgFrame. Called with the board's sink serialised.
class SimBoardSoftware
{
public:
    virtual ~SimBoardSoftware() = default;
    virtual void Command(SimBoard& board, const uint8_t* frame, uint32_t length) = 0;
};
