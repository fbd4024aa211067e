#pragma once

#include "hwlink/core/KComIntf.h"
#include "kcom/BsonReader.h"
#include "kcom/RegisterAccess.h"

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// One KCom register-access command as the probe software would decode it.
struct SentAccess
{
    int32_t id = 0;
    quint32 seqNr = 0;
    ProbeRegisterAccess probe;
};

// The probe side of a unit's KCom encoder, for tests: decodes every frame sent through it and
// keeps the commands, or, when replyAtOnce is set, answers on the sending thread before Encode
// returns.
class FakeKComProbe
{
public:
    FakeKComProbe() { encoder.SetSendCallback(&FakeKComProbe::Receive, this); }

    // The next command, waiting up to a few seconds for it; an empty one (id 0) when none came.
    SentAccess Next()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!arrived.wait_for(lock, std::chrono::seconds(5), [this] { return !sent.empty(); }))
            return SentAccess();
        SentAccess access = sent.front();
        sent.pop_front();
        return access;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.size();
    }

    KComIntf encoder;
    std::function<void(const SentAccess&)> replyAtOnce;

private:
    static int Receive(void* context, const uint8_t* bytes, uint32_t length)
    {
        auto* self = static_cast<FakeKComProbe*>(context);
        SentAccess access;
        for (BsonReader top(bytes, length); top.HasElement(); top.Next()) {
            for (BsonReader cmd(top.GetDocument()); cmd.HasElement(); cmd.Next()) {
                int32_t value = 0;
                if (cmd.KeyIs("id") && cmd.GetInt32(&value))
                    access.id = value;
                else if (cmd.KeyIs("seqNr") && cmd.GetInt32(&value))
                    access.seqNr = quint32(value);
                else if (cmd.KeyIs("ProbeRegAccess"))
                    access.probe.Decode(cmd.GetDocument());
            }
        }
        if (self->replyAtOnce) {
            self->replyAtOnce(access);
            return 0;
        }
        std::lock_guard<std::mutex> lock(self->mutex);
        self->sent.push_back(access);
        self->arrived.notify_all();
        return 0;
    }

    std::mutex mutex; // guards sent
    std::condition_variable arrived;
    std::deque<SentAccess> sent;
};
