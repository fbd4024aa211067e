#pragma once

#include "capture/CaptureConfigKarvo.h"
#include "capture/CcRecords.h"
#include "hwlink/msg/HwCmd.h"
#include "kcom/IpType.h"

#include <QByteArray>
#include <QList>

#include <memory>

// The capture commands. The capture RPCs build them (and the capture states some of them),
// point them at their result and queue them on the hardware-unit engine; capture control
// finds the capture's context and hands them to its state. The pointers named ...Out point
// into the builder's stack frame: never owned, read by the builder once the command has run
// and been deleted.

class CcCmdCaptureFeatures : public HwCmd
{
public:
    static constexpr quint32 kType = quint32(HwCmdKind::CcCmdCaptureFeatures);

    CcCmdCaptureFeatures() : HwCmd(kType) {}

    quint32 getLinkUuid() const { return linkUuid; }
    void setLinkUuid(quint32 value) { linkUuid = value; }
    quint32 getCaptureUuid() const { return captureUuid; }
    void setCaptureUuid(quint32 value) { captureUuid = value; }
    // The builder sets the word to 1; capture control leaves it alone.
    quint32* getVersionOut() const { return versionOut; }
    void setVersionOut(quint32* value) { versionOut = value; }
    CcCaptureFeatures* getFeaturesOut() const { return featuresOut; }
    void setFeaturesOut(CcCaptureFeatures* value) { featuresOut = value; }

private:
    quint32 linkUuid = 0;
    quint32 captureUuid = 0;
    quint32* versionOut = nullptr;
    CcCaptureFeatures* featuresOut = nullptr;
};

class CcCmdCaptureRanges : public HwCmd
{
public:
    static constexpr quint32 kType = quint32(HwCmdKind::CcCmdCaptureRanges);

    CcCmdCaptureRanges() : HwCmd(kType) {}

    quint32 getLinkUuid() const { return linkUuid; }
    void setLinkUuid(quint32 value) { linkUuid = value; }
    quint32 getCaptureUuid() const { return captureUuid; }
    void setCaptureUuid(quint32 value) { captureUuid = value; }
    // 0 default IP, 1 extended-width IP.
    IpType getIpType() const { return ipType; }
    void setIpType(IpType value) { ipType = value; }
    // Bits per sample.
    quint32 getSampleWidth() const { return sampleWidth; }
    void setSampleWidth(quint32 value) { sampleWidth = value; }
    quint32 getIpMemory() const { return ipMemory; }
    void setIpMemory(quint32 value) { ipMemory = value; }
    // The capture unit's memory in the session, MB.
    quint32 getProbeMemory() const { return probeMemory; }
    void setProbeMemory(quint32 value) { probeMemory = value; }
    bool getInit() const { return init; }
    void setInit(bool value) { init = value; }
    quint32 getTransferType() const { return transferType; }
    void setTransferType(quint32 value) { transferType = value; }
    bool getTransferTypeChanged() const { return transferTypeChanged; }
    void setTransferTypeChanged(bool value) { transferTypeChanged = value; }
    quint64 getNrOfCaptures() const { return nrOfCaptures; }
    void setNrOfCaptures(quint64 value) { nrOfCaptures = value; }
    bool getNrOfCapturesChanged() const { return nrOfCapturesChanged; }
    void setNrOfCapturesChanged(bool value) { nrOfCapturesChanged = value; }
    quint64 getSamplesPerCapture() const { return samplesPerCapture; }
    void setSamplesPerCapture(quint64 value) { samplesPerCapture = value; }
    bool getSamplesPerCaptureChanged() const { return samplesPerCaptureChanged; }
    void setSamplesPerCaptureChanged(bool value) { samplesPerCaptureChanged = value; }
    quint64 getTriggerPosition() const { return triggerPosition; }
    void setTriggerPosition(quint64 value) { triggerPosition = value; }
    bool getTriggerPositionChanged() const { return triggerPositionChanged; }
    void setTriggerPositionChanged(bool value) { triggerPositionChanged = value; }
    CaptureRanges* getRangesOut() const { return rangesOut; }
    void setRangesOut(CaptureRanges* value) { rangesOut = value; }

private:
    quint32 linkUuid = 0;
    quint32 captureUuid = 0;
    IpType ipType = IpType::Default;
    quint32 sampleWidth = 0;
    quint32 ipMemory = 0;
    quint32 probeMemory = 0;
    bool init = false;
    quint32 transferType = 0;
    bool transferTypeChanged = false;
    quint64 nrOfCaptures = 0;
    bool nrOfCapturesChanged = false;
    quint64 samplesPerCapture = 0;
    bool samplesPerCaptureChanged = false;
    quint64 triggerPosition = 0;
    bool triggerPositionChanged = false;
    CaptureRanges* rangesOut = nullptr;
};

class CcCmdSetCaptureConfig : public HwCmd
{
public:
    static constexpr quint32 kType = quint32(HwCmdKind::CcCmdSetCaptureConfig);

    CcCmdSetCaptureConfig() : HwCmd(kType), captureConfig(std::make_unique<CaptureConfigKarvo>()) {}

    quint32 getLinkUuid() const { return linkUuid; }
    void setLinkUuid(quint32 value) { linkUuid = value; }
    quint32 getCaptureUuid() const { return captureUuid; }
    void setCaptureUuid(quint32 value) { captureUuid = value; }
    // The in-use session that holds the logical unit.
    quint32 getSessionUuid() const { return sessionUuid; }
    void setSessionUuid(quint32 value) { sessionUuid = value; }
    quint32 getLogicalUnitUuid() const { return logicalUnitUuid; }
    void setLogicalUnitUuid(quint32 value) { logicalUnitUuid = value; }
    // The capture configuration document, as the client sent it.
    const QByteArray& getData() const { return data; }
    void setData(const QByteArray& value) { data = value; }
    // Null once a state has taken the record over.
    CaptureConfigKarvo* getCaptureConfig() const { return captureConfig.get(); }
    std::unique_ptr<CaptureConfigKarvo> TakeCaptureConfig() { return std::move(captureConfig); }

private:
    quint32 linkUuid = 0;
    quint32 captureUuid = 0;
    quint32 sessionUuid = 0;
    quint32 logicalUnitUuid = 0;
    QByteArray data;
    std::unique_ptr<CaptureConfigKarvo> captureConfig;
};

class CcCmdGetCaptureConfig : public HwCmd
{
public:
    static constexpr quint32 kType = quint32(HwCmdKind::CcCmdGetCaptureConfig);

    CcCmdGetCaptureConfig() : HwCmd(kType) {}

    quint32 getCaptureUuid() const { return captureUuid; }
    void setCaptureUuid(quint32 value) { captureUuid = value; }
    bool* getFoundOut() const { return foundOut; }
    void setFoundOut(bool* value) { foundOut = value; }
    CaptureConfigKarvo* getConfigOut() const { return configOut; }
    void setConfigOut(CaptureConfigKarvo* value) { configOut = value; }

private:
    quint32 captureUuid = 0;
    bool* foundOut = nullptr;
    CaptureConfigKarvo* configOut = nullptr;
};

class CcCmdCaptureStartStop : public HwCmd
{
public:
    static constexpr quint32 kType = quint32(HwCmdKind::CcCmdCaptureStartStop);

    CcCmdCaptureStartStop() : HwCmd(kType) {}
    void ToString(QString& text) const override;

    // In request order.
    QList<quint32> getCaptureUnitUuids() const { return captureUnitUuids; }
    void addCaptureUnitUuid(quint32 value) { captureUnitUuids.append(value); }
    bool getStart() const { return start; }
    void setStart(bool value) { start = value; }
    bool getForcedStart() const { return forcedStart; }
    void setForcedStart(bool value) { forcedStart = value; }
    bool getStop() const { return stop; }
    void setStop(bool value) { stop = value; }

private:
    QList<quint32> captureUnitUuids;
    bool start = false;
    bool forcedStart = false;
    bool stop = false;
};

class CcCmdDownloadStartStop : public HwCmd
{
public:
    static constexpr quint32 kType = quint32(HwCmdKind::CcCmdDownloadStartStop);

    CcCmdDownloadStartStop() : HwCmd(kType) {}
    void ToString(QString& text) const override;

    quint32 getLinkUuid() const { return linkUuid; }
    void setLinkUuid(quint32 value) { linkUuid = value; }
    quint32 getCaptureUuid() const { return captureUuid; }
    void setCaptureUuid(quint32 value) { captureUuid = value; }
    bool getStart() const { return start; }
    void setStart(bool value) { start = value; }
    bool getStop() const { return stop; }
    void setStop(bool value) { stop = value; }

private:
    quint32 linkUuid = 0;
    quint32 captureUuid = 0;
    bool start = false;
    bool stop = false;
};

class CcCmdEncodingStartStop : public HwCmd
{
public:
    static constexpr quint32 kType = quint32(HwCmdKind::CcCmdEncodingStartStop);

    CcCmdEncodingStartStop() : HwCmd(kType) {}

    quint32 getCaptureUuid() const { return captureUuid; }
    void setCaptureUuid(quint32 value) { captureUuid = value; }
    // Set by the state that ends a download.
    bool getStart() const { return start; }
    void setStart(bool value) { start = value; }
    // Set by the client's request: abort the encoding.
    bool getStop() const { return stop; }
    void setStop(bool value) { stop = value; }
    // Set by the raw-sample encoder when its run has ended.
    bool getFinished() const { return finished; }
    void setFinished(bool value) { finished = value; }

private:
    quint32 captureUuid = 0;
    bool start = false;
    bool stop = false;
    bool finished = false;
};

class CcCmdCaptureInfoReq : public HwCmd
{
public:
    static constexpr quint32 kType = quint32(HwCmdKind::CcCmdCaptureInfoReq);

    CcCmdCaptureInfoReq() : HwCmd(kType) {}
    void ToString(QString& text) const override;

    quint32 getLinkUuid() const { return linkUuid; }
    void setLinkUuid(quint32 value) { linkUuid = value; }
    quint32 getCaptureUuid() const { return captureUuid; }
    void setCaptureUuid(quint32 value) { captureUuid = value; }
    CaptureInfo* getInfoOut() const { return infoOut; }
    void setInfoOut(CaptureInfo* value) { infoOut = value; }

private:
    quint32 linkUuid = 0;
    quint32 captureUuid = 0;
    CaptureInfo* infoOut = nullptr;
};

class CcCmdDeleteCaptureReq : public HwCmd
{
public:
    static constexpr quint32 kType = quint32(HwCmdKind::CcCmdDeleteCaptureReq);

    CcCmdDeleteCaptureReq() : HwCmd(kType) {}

    quint32 getCaptureUuid() const { return captureUuid; }
    void setCaptureUuid(quint32 value) { captureUuid = value; }
    // The encoded file replaces the sample-data file.
    bool getUpdateSdf() const { return updateSdf; }
    void setUpdateSdf(bool value) { updateSdf = value; }

private:
    quint32 captureUuid = 0;
    bool updateSdf = false;
};

// Built only by the capture states, to delete a capture on the hardware.
class CcCmdDeleteCapture : public HwCmd
{
public:
    static constexpr quint32 kType = quint32(HwCmdKind::CcCmdDeleteCapture);

    CcCmdDeleteCapture() : HwCmd(kType) {}

    quint32 getCaptureUuid() const { return captureUuid; }
    void setCaptureUuid(quint32 value) { captureUuid = value; }
    // Two options, false in every command the system builds.
    bool getOption1() const { return option1; }
    void setOption1(bool value) { option1 = value; }
    bool getOption2() const { return option2; }
    void setOption2(bool value) { option2 = value; }

private:
    quint32 captureUuid = 0;
    bool option1 = false;
    bool option2 = false;
};

// Posted by capture control when the unit's probe has gone: each context's state ends what
// needed the probe. Handled once per context; never from a client.
class CcCmdProbeDetached : public HwCmd
{
public:
    static constexpr quint32 kType = quint32(HwCmdKind::CcCmdProbeDetached);

    CcCmdProbeDetached() : HwCmd(kType) {}
};
