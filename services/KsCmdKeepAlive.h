#pragma once

#include "base/KsCmd.h"

// Drives the keep-alive watchdog; it applies start, stop, updateMaxDelay and heartBeat in
// that order. maxDelay is in milliseconds.
class KsCmdKeepAlive : public KsCmd
{
public:
    static constexpr quint32 kType = quint32(KsCmdKind::KsCmdKeepAlive);

    KsCmdKeepAlive() : KsCmd(kType, 0) {}

    bool getStart() const { return start; }
    void setStart(bool value) { start = value; }
    bool getStop() const { return stop; }
    void setStop(bool value) { stop = value; }
    bool getUpdateMaxDelay() const { return updateMaxDelay; }
    void setUpdateMaxDelay(bool value) { updateMaxDelay = value; }
    qint32 getMaxDelay() const { return maxDelay; }
    void setMaxDelay(qint32 value) { maxDelay = value; }
    bool getHeartBeat() const { return heartBeat; }
    void setHeartBeat(bool value) { heartBeat = value; }

private:
    bool start = false;
    bool stop = false;
    bool updateMaxDelay = false;
    qint32 maxDelay = 0;
    bool heartBeat = false;
};
