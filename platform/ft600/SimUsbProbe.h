#pragma once

#include "platform/ft600/Ft600.h"
#include "platform/probe/SimIpMailbox.h"
#include "platform/probe/SimLog.h"
#include "platform/probe/SimProbe.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class SimUsbProbe;

// One asynchronous read, carried by an FT_OVERLAPPED (in its internal field). Its fields
// belong to the lock of the probe it was started on.
struct SimUsbRead
{
    enum State : uint8_t
    {
        Idle,
        Pending,
        Done
    };

    State state = Idle;
    uint8_t pipe = 0;
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    FT_STATUS status = FT_OK;
    uint32_t count = 0;
    bool filling = false;   // the upload source is writing into buffer, without the lock
    bool abortSeen = false; // an abort or detach came while filling
    FT_STATUS abortStatus = FT_OK;
    std::chrono::steady_clock::time_point startedAt;
    std::weak_ptr<SimUsbProbe> probe;
};

// A simulated probe as its FT600 bridge shows it on the USB bus: the pipe endpoint in front of
// the register model (SimProbe). Attach it to SimUsbBus to make it openable.
//
// Pipe 0x02 (host to probe) takes one link packet per write, with the sync word:
//   CC B6 CC B6, header word (type 11 or 13, fromHost, first, last, length field = bytes - 1
//   without the sync word), payload words.
// Type 11 carries register-access commands, executed in order against the model:
//   MmrWrite (id 0) and its count words; MmrRead (id 1), answered on 0x82;
//   DrpWrite (id 16) and its word, a packet of them being one batch; DrpRead (id 17), answered;
//   the DRP commands reach the model's transceivers unless a test puts a port of its own.
// Type 13 carries an IP-mailbox message (mailbox header word first) for the target design's
// side of the IP mailbox (SimIpMailbox), whose replies and events leave on 0x82; its requests
// go to the model's target capture IP (SimProbe::TargetIpAccess) unless a test sets another
// target.
// A packet that is not of this form is refused whole (logged, nothing executed).
//
// Pipe 0x82 (probe to host) carries 1024-byte transfers: a header word without sync word
// (type 12 for a reply, 13 for an IP-mailbox message), the payload, zero padding. Replies:
//   MmrRead  (1 << 24) | address << 12 | ((n + 1) * 4 - 1), then n words, the value low.
//   DrpRead  (17 << 24) | address, then the data word.
// Pipe 0x83 (probe to host) carries sample data: transfers of 64 slots of 1032 bytes, each
// slot a type-0/1 header word, the capture unit's uuid and up to 1024 data bytes; the slot
// with the last flag ends a stream, and the slots after it in its transfer are zero. What the
// model's read controllers upload leaves here, made as the host reads it: an upload is done
// (for the probe software) once the host has read its last packet.
//
// Every FT600 call on the probe is logged; every call has a fault knob. All public operations
// are thread-safe (one lock); the hooks below are called without it.
class SimUsbProbe : public std::enable_shared_from_this<SimUsbProbe>
{
public:
    static constexpr uint8_t kOutPipe = 0x02;
    static constexpr uint8_t kMsgPipe = 0x82;
    static constexpr uint8_t kDataPipe = 0x83;
    static constexpr uint32_t kMsgTransfer = 1024;
    static constexpr uint32_t kSlotSize = 1032;
    static constexpr uint32_t kSlotData = 1024;
    static constexpr uint32_t kSlotsPerTransfer = 64;
    static constexpr uint32_t kDataTransfer = kSlotSize * kSlotsPerTransfer;

    enum class Call : uint8_t
    {
        Create,
        Close,
        SetSuspendTimeout,
        WritePipe,
        SetStreamPipe,
        SetPipeTimeout,
        AbortPipe,
        InitializeOverlapped,
        ReleaseOverlapped,
        ReadPipeEx,
        GetOverlappedResult
    };
    static constexpr uint32_t Bit(Call call) { return 1u << unsigned(call); }

    struct Faults
    {
        // Calls that fail with FT_IO_ERROR, as Bit(call) flags; with failPipe set only the
        // calls on that pipe. A failing GetOverlappedResult completes the read with the error.
        uint32_t failing = 0;
        uint8_t failPipe = 0;
        // FT_WritePipe takes only this many bytes of a write, and says so.
        std::optional<uint32_t> shortWrite;
        // The probe leaves the bus as soon as a read on this pipe is pending.
        uint8_t detachOnRead = 0;
        // Replies on 0x82 become readable this long after their command, or never.
        std::chrono::milliseconds replyDelay{0};
        bool dropReplies = false;
    };

    struct CallRecord
    {
        Call call;
        uint8_t pipe; // 0 for calls without one
        FT_STATUS status;
        uint32_t length; // bytes asked for or taken, where the call moves bytes
    };

    // A packet the probe took on pipe 0x02, as it understood it.
    struct HostPacket
    {
        uint8_t type = 0;
        std::vector<uint32_t> payload; // the payload words
        bool refused = false;
        std::string note; // why it was refused, or which commands it could not run
    };

    // The transceivers' DRP ports behind the DrpWrite and DrpRead commands. The writes of one
    // packet reach Write as one batch: the first marked first, the last one last. flag is
    // bit 19 of the command word.
    class DrpPort
    {
    public:
        virtual ~DrpPort() = default;
        virtual int Write(bool flag, uint8_t sel0, uint8_t sel1, uint8_t sel2, uint16_t address,
                          uint16_t value, uint16_t mask, bool first, bool last) = 0;
        virtual int Read(bool flag, uint8_t sel0, uint8_t sel1, uint8_t sel2, uint16_t address,
                         uint32_t& value) = 0;
    };
    // The next sample-data transfer for pipe 0x83, asked for on the reading thread when no
    // queued transfer is left: fills up to size bytes and returns their count, 0 for none yet
    // (call UploadReady when there is one). Without one the model's uploads fill it.
    using UploadSource = std::function<uint32_t(uint8_t* transfer, uint32_t size)>;

    explicit SimUsbProbe(const SimScenario& scenario = SimScenario::Default());
    ~SimUsbProbe();
    SimUsbProbe(const SimUsbProbe&) = delete;
    SimUsbProbe& operator=(const SimUsbProbe&) = delete;

    SimProbe& Model() { return model_; }
    SimIpMailbox& IpMailbox() { return ipMailbox_; }

    void SetFaults(const Faults& faults);
    Faults GetFaults() const;

    // Not owned; the model's transceivers when port is null (as at construction).
    void SetDrpPort(DrpPort* port);
    // Queues a type-13 packet on pipe 0x82 (at most 255 words, the mailbox header word first).
    void SendIpMbox(const std::vector<uint32_t>& words);
    // Queues any transfer on pipe 0x82 as it is (a shorter one is a short transfer).
    void QueueMessage(const std::vector<uint8_t>& transfer);

    // Queues one transfer on pipe 0x83 as it is, at most 66048 bytes.
    void QueueUpload(std::vector<uint8_t> transfer);
    // Queues the data of one stream as full data packets, 64 to a transfer, the last packet
    // flagged last (and shorter when the data ends within it).
    void QueueSamples(uint32_t captureUnitUuid, uint8_t type, const uint8_t* data, std::size_t count);
    void SetUploadSource(UploadSource source);
    void UploadReady();
    std::size_t QueuedUploads() const;
    // One data slot: header word (length field = 8 + count - 1, fixedSize clear), uuid, data,
    // zeros to the end of the 1032 bytes. count is at most 1024.
    static void WriteDataSlot(uint8_t* slot, uint8_t type, uint32_t captureUnitUuid, const uint8_t* data,
                              uint32_t count, bool last);

    bool Attached() const;
    bool IsOpen() const;

    // The call log and the packets taken keep the newest entries only (SimLog), as the
    // model's access log does: every register access of the probe software is a packet.
    static constexpr std::size_t kCallLogCapacity = std::size_t(1) << 18;
    static constexpr std::size_t kHostPacketCapacity = std::size_t(1) << 16;
    std::vector<CallRecord> Calls() const;
    std::size_t CountCalls(Call call, uint8_t pipe = 0) const;
    void ClearCalls();
    std::vector<HostPacket> HostPackets() const;
    void ClearHostPackets();
    // Until a packet that match accepts is among those taken, for at most guard: false when
    // none came.
    bool WaitForHostPacket(const std::function<bool(const HostPacket&)>& match,
                           std::chrono::milliseconds guard) const;
    // Stream size and time-out last set on a pipe.
    uint32_t StreamSize(uint8_t pipe) const;
    uint32_t PipeTimeout(uint8_t pipe) const;

private:
    friend class SimUsbBus;

    struct Transfer
    {
        std::vector<uint8_t> bytes;
        std::chrono::steady_clock::time_point readyAt;
    };

    struct ReadPipe
    {
        uint8_t id = 0;
        uint32_t streamSize = 0;
        uint32_t timeoutMs = 0;
        SimUsbRead* pending = nullptr;
        std::deque<Transfer> queue;
        // Its reader waits here: a reply on one pipe does not wake the reader of the other.
        std::condition_variable changed;
    };

    // The bus side, one per FT600 call on an open handle.
    FT_STATUS Open();
    void Closed();
    void Detached();
    FT_STATUS SetSuspendTimeout(uint32_t timeout);
    FT_STATUS WritePipe(uint8_t pipe, const uint8_t* buffer, uint32_t length, uint32_t* transferred);
    FT_STATUS SetStreamPipe(uint8_t pipe, uint32_t streamSize);
    FT_STATUS SetPipeTimeout(uint8_t pipe, uint32_t timeoutMs);
    FT_STATUS SetPipeValue(Call call, uint8_t pipe, uint32_t ReadPipe::*field, uint32_t value);
    FT_STATUS AbortPipe(uint8_t pipe);
    FT_STATUS ReadPipeEx(uint8_t pipe, uint8_t* buffer, uint32_t length, SimUsbRead* read, bool& detachNow);
    FT_STATUS GetOverlappedResult(SimUsbRead* read, uint32_t* transferred, bool wait);
    void Forget(SimUsbRead* read);
    // The model's next upload packets as one transfer, zeros behind a last packet.
    uint32_t PullModelUpload(uint8_t* transfer, uint32_t size);
    void LogCall(Call call, uint8_t pipe, FT_STATUS status, uint32_t length);

    // Under the lock.
    bool Fails(Call call, uint8_t pipe) const;
    ReadPipe* PipeOf(uint8_t pipe);
    const ReadPipe* PipeOf(uint8_t pipe) const;
    void Complete(SimUsbRead& read, FT_STATUS status, uint32_t count);
    void FailPending(FT_STATUS status);
    void QueueReply(uint8_t type, const std::vector<uint32_t>& words);

    // Runs one host packet; called without the lock.
    void Execute(const uint8_t* bytes, uint32_t length);
    void ExecuteCommands(const std::vector<uint32_t>& words, HostPacket& packet);

    class ModelDrpPort : public DrpPort
    {
    public:
        explicit ModelDrpPort(SimProbe& model) : model(model) {}
        int Write(bool flag, uint8_t sel0, uint8_t sel1, uint8_t sel2, uint16_t address, uint16_t value,
                  uint16_t mask, bool first, bool last) override;
        int Read(bool flag, uint8_t sel0, uint8_t sel1, uint8_t sel2, uint16_t address,
                 uint32_t& value) override;

    private:
        SimProbe& model;
    };

    SimProbe model_;
    SimIpMailbox ipMailbox_;
    ModelDrpPort modelDrp_{model_};

    mutable std::mutex mutex_; // guards everything below
    Faults faults_;
    bool attached_ = false;
    bool open_ = false;
    ReadPipe msgPipe_;
    ReadPipe dataPipe_;
    DrpPort* drp_ = &modelDrp_;
    UploadSource uploadSource_;
    SimLog<CallRecord> calls_{kCallLogCapacity};
    SimLog<HostPacket> hostPackets_{kHostPacketCapacity};
    mutable std::condition_variable hostPacketTaken_;
};
