#pragma once

#include "kcom/KComActionKinds.h"

#include <cstdint>

// Command ids (server to probe software).
enum KComCmdId : int32_t
{
#define KCOM_CMD_ID_F(Kind, id) kKComCmd##Kind = id,
#define KCOM_CMD_ID_P(Kind, id, Payload, key, Answer) kKComCmd##Kind = id,
    KCOM_CMD_KINDS(KCOM_CMD_ID_F, KCOM_CMD_ID_P)
#undef KCOM_CMD_ID_F
#undef KCOM_CMD_ID_P
};

// Message ids (probe software to server).
enum KComMsgId : int32_t
{
#define KCOM_MSG_ID_F(Kind, id) kKComMsg##Kind = id,
#define KCOM_MSG_ID_P(Kind, id, Payload, key, Header, Op) kKComMsg##Kind = id,
    KCOM_MSG_KINDS(KCOM_MSG_ID_F, KCOM_MSG_ID_P)
#undef KCOM_MSG_ID_F
#undef KCOM_MSG_ID_P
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
