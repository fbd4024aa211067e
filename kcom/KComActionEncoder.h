#pragma once

#include "kcom/BsonWriter.h"
#include "kcom/KComAction.h"

#include <cstdint>

// Receives every encoded frame. The bytes are valid only during the call; the
// callee copies what it keeps. Its return value (0 on success) is not used by
// the encoder, which reports nothing.
using KComSendCallback = int (*)(void* context, const uint8_t* bytes, uint32_t length);

// Largest message frame: one host-mailbox message carries it, with a 16-bit length.
constexpr uint32_t kKComMaxMsgFrame = 65535;

// Frame layout: one BSON document holding one sub-document under "cmd"
// (server to probe) or "msg" (probe to server), whose elements are
//   "id"    int32, always first
//   "seqNr" int32, the unsigned sequence number's bit pattern
//   "uuid"  int32, messages only
//   body    the payload sub-document under its key, or the plain fields
// e.g. CaptureStateReq, sequence number 7, capture 3:
//   42000000 03 "cmd" 38000000 10 "id" 03300000 10 "seqNr" 07000000
//            03 "CaptureStateReq" 0f000000 10 "uuid" 03000000 00 00 00
// An id without a body gets no "seqNr" either.
//
// Encodes an action into one frame and sends it.
class KComActionEncoder
{
public:
    virtual ~KComActionEncoder() = default;
    virtual const char* TagName() const = 0;
    // The frame; an empty one (null, 0) when the writer could not allocate.
    virtual void Send(const uint8_t* bytes, uint32_t length);
    // Everything after "id".
    virtual void WriteBody(const KComAction& action, BsonWriter& inner) const = 0;

    void Encode(const KComAction& action);
};

// The server's command encoder; the hardware link sets callback and context
// before it encodes the first command.
class KComCmdEncoder : public KComActionEncoder
{
public:
    void SetSendCallback(KComSendCallback callback, void* context)
    {
        callback_ = callback;
        context_ = context;
    }
    const char* TagName() const override { return "cmd"; }
    void Send(const uint8_t* bytes, uint32_t length) override;
    void WriteBody(const KComAction& action, BsonWriter& inner) const override;

private:
    KComSendCallback callback_ = nullptr;
    void* context_ = nullptr;
};

// The probe software's message encoder. Its owner's callback puts each frame
// into the host transmit queue as a host-mailbox message of type 12. A frame
// longer than one mailbox message can carry (kKComMaxMsgFrame) is not sent: it
// is counted and traced instead of being cut.
class KComMsgEncoder : public KComActionEncoder
{
public:
    KComMsgEncoder() = default;
    KComMsgEncoder(KComSendCallback callback, void* context) : callback_(callback), context_(context) {}
    void SetSendCallback(KComSendCallback callback, void* context)
    {
        callback_ = callback;
        context_ = context;
    }
    const char* TagName() const override { return "msg"; }
    void Send(const uint8_t* bytes, uint32_t length) override;
    void WriteBody(const KComAction& action, BsonWriter& inner) const override;

    uint32_t DroppedFrames() const { return dropped_; }

private:
    KComSendCallback callback_ = nullptr;
    void* context_ = nullptr;
    uint32_t dropped_ = 0;
};
