#pragma once

#include "base/KsCmd.h"

#include <QList>
#include <QMap>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class KComCmd_EyeScanReq;

// The eye-scan requests of a client for the channels of one link, run by capture control in
// the link's eye-scan context, and the hand-off through which the values reach a stream.

struct KsEyeScanSetting
{
    quint32 chId = 0;
    quint32 scanType = 0; // 0 fast, 1 high resolution
};

// How the probe scans one channel: its steps in both directions.
struct KsEyeScanGeometry
{
    quint32 chId = 0;
    quint32 xSteps = 0;
    quint32 ySteps = 0;

    bool operator==(const KsEyeScanGeometry& o) const
    {
        return chId == o.chId && xSteps == o.xSteps && ySteps == o.ySteps;
    }
};

class KsCmdEyeScanControl : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::KsCmdEyeScanControl);

    KsCmdEyeScanControl() : KsCmd(kType, 0) {}
    std::unique_ptr<KComCmd_EyeScanReq> ToKComCmd() const;

    quint32 getLinkUuid() const { return linkUuid; }
    void setLinkUuid(quint32 value) { linkUuid = value; }
    const QList<KsEyeScanSetting>& getSettings() const { return settings; }
    void addSetting(const KsEyeScanSetting& value) { settings.append(value); }
    bool getStart() const { return start; }
    void setStart(bool value) { start = value; }
    bool getStop() const { return stop; }
    void setStop(bool value) { stop = value; }
    // The builder's list, filled from the probe's answer to a start; capture control clears
    // the pointer once it is done with it.
    QList<KsEyeScanGeometry>* getGeometryOut() const { return geometryOut; }
    void setGeometryOut(QList<KsEyeScanGeometry>* value) { geometryOut = value; }

private:
    quint32 linkUuid = 0;
    QList<KsEyeScanSetting> settings;
    bool start = false;
    bool stop = false;
    QList<KsEyeScanGeometry>* geometryOut = nullptr;
};

struct KsEyeScanPoint
{
    quint32 chId = 0;
    quint32 xPos = 0;
    quint32 yPos = 0;
    double value = 0; // bit error ratio
};

// One batch of a channel's eye-scan points; done marks the channel's last batch.
struct KsEyeScanValue
{
    QList<KsEyeScanPoint> points;
    bool done = false;
};

// The rendezvous between the thread that delivers a channel's eye-scan values (the producer)
// and the stream that writes them to the client (the consumer): one batch at a time, so the
// memory held is one batch per channel and a slow stream slows the delivery down. Every wait
// is bounded: the producer gives up on a batch the stream does not take within its time-out
// (it is dropped), and once the stream has closed, a put returns at once. Shared by the
// stream and the context's router, so neither outlives the other's use of it.
class KsEyeScanHandOff
{
public:
    // Producer: offers the batch and returns once the stream has written it; false when the
    // stream has closed or has not written it within the time-out.
    bool Put(std::unique_ptr<KsEyeScanValue> batch, std::chrono::milliseconds timeout);
    // Producer: no batch follows (set after the last one has been put, written or not).
    void Finish();

    // Consumer: the batch on offer, waiting at most the time-out; null when none came.
    std::unique_ptr<KsEyeScanValue> Take(std::chrono::milliseconds timeout);
    // Consumer: the batch taken last has been written.
    void Release();
    // Consumer: the stream ends; no batch is taken any more.
    void Close();

    bool IsFinished() const;
    bool IsClosed() const;
    // Set when capture control has made it the receiver of its channel's values; a stream
    // that was not registered gets nothing and ends.
    void MarkRegistered() { registered = true; }
    bool IsRegistered() const { return registered; }

private:
    mutable std::mutex mutex; // guards everything below
    std::condition_variable changed;
    std::unique_ptr<KsEyeScanValue> offered; // put, not yet taken
    bool writing = false;                    // taken, not yet released
    quint64 put = 0;                         // batches offered so far
    quint64 released = 0;                    // batches written so far
    bool finished = false;
    bool closed = false;
    std::atomic<bool> registered{false};
};

// Registers a stream as the receiver of one channel's values. No KCom command is sent.
class KsCmdEyeScanValue : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::KsCmdEyeScanValue);

    KsCmdEyeScanValue() : KsCmd(kType, 0) {}

    quint32 getLinkUuid() const { return linkUuid; }
    void setLinkUuid(quint32 value) { linkUuid = value; }
    quint32 getChannelIndex() const { return channelIndex; }
    void setChannelIndex(quint32 value) { channelIndex = value; }
    // Capture control takes it when it registers the stream.
    std::shared_ptr<KsEyeScanHandOff> getHandOff() const { return handOff; }
    void setHandOff(const std::shared_ptr<KsEyeScanHandOff>& value) { handOff = value; }
    std::shared_ptr<KsEyeScanHandOff> TakeHandOff() { return std::move(handOff); }

private:
    quint32 linkUuid = 0;
    quint32 channelIndex = 0;
    std::shared_ptr<KsEyeScanHandOff> handOff;
};

// The receivers of one link's eye-scan values by channel, and while an eye-scan start waits for
// the probe's answer, the list that answer fills. Guarded by its context's mutex.
class EyeScanValueRouter
{
public:
    EyeScanValueRouter() = default;
    // Ends every stream it still holds.
    ~EyeScanValueRouter();
    EyeScanValueRouter(const EyeScanValueRouter&) = delete;
    EyeScanValueRouter& operator=(const EyeScanValueRouter&) = delete;

    // Replaces a receiver of the same channel, whose stream ends.
    void Register(quint32 chId, const std::shared_ptr<KsEyeScanHandOff>& receiver);
    std::shared_ptr<KsEyeScanHandOff> Receiver(quint32 chId) const { return receivers.value(chId); }
    void Remove(quint32 chId) { receivers.remove(chId); }
    // Drops the receivers whose stream has ended.
    void RemoveClosed();
    // No value follows for any channel (the probe has gone): every stream ends.
    void FinishAll();
    bool IsEmpty() const { return receivers.isEmpty(); }

    void Lodge(QList<KsEyeScanGeometry>* list) { lodged = list; }
    QList<KsEyeScanGeometry>* Lodged() const { return lodged; }

private:
    QMap<quint32, std::shared_ptr<KsEyeScanHandOff>> receivers;
    QList<KsEyeScanGeometry>* lodged = nullptr; // not owned
};
