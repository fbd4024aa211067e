#pragma once

#include "probesw/core/VelResStd.h"

#include <cstdint>

// The messages that go to the server about one KCom command; uuid and seqNr
// are those of the command (both 0 when the messages answer none).
class VelResMsg : public VelResStd
{
public:
    VelResMsg() = default;
    VelResMsg(int32_t uuid, int32_t seqNr) : uuid_(uuid), seqNr_(seqNr) {}

    // Same effect as Append; uuid and seqNr stay.
    void AppendMsgs(const VelResStd& other) { Append(other); }

    int32_t getUuid() const { return uuid_; }
    void setUuid(int32_t uuid) { uuid_ = uuid; }
    int32_t getSeqNr() const { return seqNr_; }
    void setSeqNr(int32_t seqNr) { seqNr_ = seqNr; }

private:
    int32_t uuid_ = 0;
    int32_t seqNr_ = 0;
};
