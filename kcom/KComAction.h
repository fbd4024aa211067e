#pragma once

#include <cstdint>

// Command ids (server to probe software).
enum KComCmdId : int32_t
{
    kKComCmdLed = 0x0001,
    kKComCmdSendDebug = 0x1002,
    kKComCmdCreateLink = 0x2001,
    kKComCmdDeleteLink = 0x2002,
    kKComCmdCaptureConfig = 0x3001,
    kKComCmdCaptureRun = 0x3002,
    kKComCmdCaptureStateReq = 0x3003,
    kKComCmdDeleteCapture = 0x3004,
    kKComCmdDataAndTrigger = 0x3005,
    kKComCmdProbeRegisterAccess = 0x4001,
    kKComCmdIpRegisterAccess = 0x4002,
    kKComCmdMemoryAllocation = 0x5001,
    kKComCmdGetSystemInfo = 0x6001,
    kKComCmdHwUuids = 0x7001,
    kKComCmdIpInfoReq = 0x8001,
    kKComCmdDiagnosticMode = 0x9001,
    kKComCmdEyeScanReq = 0x9002,
    kKComCmdIbertCmd = 0x9003,
    kKComCmdIbertStateReq = 0x9004,
    kKComCmdProgramFlash = 0xA001,
};

// Message ids (probe software to server). They overlap the command ids; the
// frame's tag ("cmd" or "msg") tells the direction.
enum KComMsgId : int32_t
{
    kKComMsgLed = 0x0001,
    kKComMsgGeneric = 0x1001,
    kKComMsgCmdAck = 0x1002,
    kKComMsgCmdAckValue = 0x1003,
    kKComMsgCaptureState = 0x2001,
    kKComMsgDataAndTrigger = 0x2002,
    kKComMsgProbeRegisterAccess = 0x4001,
    kKComMsgIpRegisterAccess = 0x4002,
    kKComMsgSystemInfo = 0x5001,
    kKComMsgIpInfo = 0x6001,
    kKComMsgEyeScanStarted = 0x7001,
    kKComMsgEyeScanValue = 0x7002,
    kKComMsgIbertState = 0x7003,
    kKComMsgProgramFlash = 0x8001,
};

class KComAction
{
public:
    virtual ~KComAction() = default;
    int32_t getId() const { return id_; }

protected:
    KComAction() = default;
    KComAction(const KComAction&) = default;
    KComAction& operator=(const KComAction&) = default;
    void setActionId(int32_t id) { id_ = id; }

private:
    int32_t id_ = -1;
};

// Base of every command. Construction takes the program-wide command lock and
// draws the next sequence number under it; destruction releases the lock. So
// at most one command object exists in the program at a time: a builder
// constructs, encodes and destroys its command within one scope, and a thread
// must destroy its command before it constructs the next one (the lock is not
// recursive).
class KComCmd : public KComAction
{
public:
    ~KComCmd() override;
    KComCmd(const KComCmd&) = delete;
    KComCmd& operator=(const KComCmd&) = delete;

    uint32_t getSequenceNr() const { return sequenceNr_; }

    // The number the next command will draw. For diagnostics and tests; takes
    // the command lock, so it must not be called while holding a command.
    static uint32_t PeekNextSequenceNr();
    // Sets the number the next command draws (0 becomes 1). For tests only.
    static void SetNextSequenceNr(uint32_t next);

protected:
    KComCmd();
    void setCmdId(int32_t id) { setActionId(id); }

private:
    uint32_t sequenceNr_ = 0;
};

// Base of every message: id, sequence number of the command it answers (0 for
// a report of its own) and the uuid of the object it is about.
class KComMsg : public KComAction
{
public:
    KComMsg() = default;
    explicit KComMsg(int32_t id) { setActionId(id); }

    void setId(int32_t id) { setActionId(id); }
    uint32_t getSequenceNr() const { return sequenceNr_; }
    void setSequenceNr(uint32_t sequenceNr) { sequenceNr_ = sequenceNr; }
    int32_t getUuid() const { return uuid_; }
    void setUuid(int32_t uuid) { uuid_ = uuid; }

private:
    uint32_t sequenceNr_ = 0;
    int32_t uuid_ = 0;
};
