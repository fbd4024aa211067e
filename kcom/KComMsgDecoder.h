#pragma once

#include "kcom/KComActionDecoder.h"
#include "kcom/MsgHandler.h"

#include <memory>

// Server side: decodes message frames ("msg") and calls the owned MsgHandler
// once per message, on the calling thread (the hardware link's reader).
class KComMsgDecoder : public KComActionDecoder
{
public:
    explicit KComMsgDecoder(std::unique_ptr<MsgHandler> handler);

    MsgHandler& Handler() { return *handler_; }

protected:
    KComDecodeStatus DecodeElement(const BsonReader& element) override;

private:
    std::unique_ptr<MsgHandler> handler_;
};
