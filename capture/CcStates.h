#pragma once

#include "capture/CcState.h"

class CcCmdCaptureStartStop;
class HwCmdSampleData;

// The capture states, one program-wide instance each (created on first use, thread-safe).
//
// A capture's life: CcIdle (configuration sent) -> CcConfigured (started) -> CcRunning (the
// hardware reports the end) -> CcTransferSamples (raw files written) -> CcEncodeSamples
// (raw files encoded into the samples file's ".tmp") -> CcDone -> CcDeleteCapture (deleted
// on the hardware, the context removed). Every state answers the queries of the base (features,
// ranges, capture information). A client's command that a state does not take stays
// unhandled; capture control refuses it with an entry that names the command and the state.

// A new capture: takes its configuration and sends it to the hardware.
class CcIdle : public CcState
{
public:
    static CcIdle& Instance();
    QString getName() const override { return QStringLiteral("CcIdle"); }
    void HandleMsg(CcContext& context, HwMsg* msg) override;
    void HandleCmd(CcContext& context, KsCmd* cmd, bool sendAction) override;

private:
    CcIdle() = default;
    void SetCaptureConfig(CcContext& context, KsCmd* cmd);
};

// Configured on the hardware: takes a start (or forced start).
class CcConfigured : public CcState
{
public:
    static CcConfigured& Instance();
    QString getName() const override { return QStringLiteral("CcConfigured"); }
    void HandleCmd(CcContext& context, KsCmd* cmd, bool sendAction) override;

private:
    CcConfigured() = default;
};

// Started: takes a stop, and the hardware's report that the capture has ended.
class CcRunning : public CcState
{
public:
    static CcRunning& Instance();
    QString getName() const override { return QStringLiteral("CcRunning"); }
    void HandleMsg(CcContext& context, HwMsg* msg) override;
    void HandleCmd(CcContext& context, KsCmd* cmd, bool sendAction) override;

private:
    CcRunning() = default;
    void EndOfCapture(CcContext& context, quint64 captureNr, VelRes& res);
};

// Downloads the samples into the raw files. Sample-data packets arrive on the thread that
// delivers them, the download commands on the queue worker.
class CcTransferSamples : public CcState
{
public:
    static CcTransferSamples& Instance();
    QString getName() const override { return QStringLiteral("CcTransferSamples"); }
    void HandleMsg(CcContext& context, HwMsg* msg) override;
    void HandleCmd(CcContext& context, KsCmd* cmd, bool sendAction) override;

    // Opens both raw files afresh (creating their folder), sets the state code Transferring,
    // enters this state and posts the download start. The opening's errors are returned; a
    // store that failed to open makes the first packet written to it fail.
    static VelRes Enter(CcContext& context);

private:
    CcTransferSamples() = default;
    VelRes DownloadStart(CcContext& context, quint32 captureUuid);
    VelRes DownloadStop(CcContext& context, quint32 captureUuid);
    VelRes Packet(CcContext& context, HwCmdSampleData& packet);
    VelRes AfterLastPacket(CcContext& context);
};

// Encodes the raw files on the global thread pool.
class CcEncodeSamples : public CcState
{
public:
    static CcEncodeSamples& Instance();
    QString getName() const override { return QStringLiteral("CcEncodeSamples"); }
    void HandleCmd(CcContext& context, KsCmd* cmd, bool sendAction) override;

    // How long the finished command waits for the run to clear its flag (it posts the
    // command just before).
    static constexpr unsigned long kRunEndWaitMs = 10000;

private:
    CcEncodeSamples() = default;
};

// The capture is over: its samples may be downloaded again, its state read, and it may be
// deleted (with the encoded file taking the samples file's name).
class CcDone : public CcState
{
public:
    static CcDone& Instance();
    QString getName() const override { return QStringLiteral("CcDone"); }
    void HandleCmd(CcContext& context, KsCmd* cmd, bool sendAction) override;

private:
    CcDone() = default;
    VelRes FinaliseSamplesFile(CcContext& context, bool updateSdf);
};

// Deletes the capture on the hardware, then removes the context whatever the outcome.
class CcDeleteCapture : public CcState
{
public:
    static CcDeleteCapture& Instance();
    QString getName() const override { return QStringLiteral("CcDeleteCapture"); }
    void HandleCmd(CcContext& context, KsCmd* cmd, bool sendAction) override;

private:
    CcDeleteCapture() = default;
};

#define CC_STATE_OF_NAME(Name)                                                                               \
    class Name : public CcState                                                                              \
    {                                                                                                        \
    public:                                                                                                  \
        static Name& Instance();                                                                             \
        QString getName() const override { return QStringLiteral(#Name); }                                   \
                                                                                                             \
    private:                                                                                                 \
        Name() = default;                                                                                    \
    };

// The contexts that serve a features or ranges query, the IBERT commands and the eye scans of
// a link: everything goes to the base.
CC_STATE_OF_NAME(CcCaptureRanges)
CC_STATE_OF_NAME(CcIbert)
CC_STATE_OF_NAME(CcEyeScan)

#undef CC_STATE_OF_NAME
