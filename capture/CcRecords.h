#pragma once

#include "capture/CaptureStateCode.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// Lower and upper bound of a capture setting the hardware allows.
struct CcRange
{
    quint64 min = 0;
    quint64 max = 0;

    bool operator==(const CcRange& other) const { return min == other.min && max == other.max; }
};

// What the hardware reports for the settings of a capture unit: the answer of a range query,
// kept in each context and copied into the caller's record.
class CaptureRanges
{
public:
    CcRange getNrOfCapturesRange() const { return nrOfCapturesRange; }
    void setNrOfCapturesRange(const CcRange& value) { nrOfCapturesRange = value; }
    quint64 getNrOfCaptures() const { return nrOfCaptures; }
    void setNrOfCaptures(quint64 value) { nrOfCaptures = value; }
    CcRange getSamplesPerCaptureRange() const { return samplesPerCaptureRange; }
    void setSamplesPerCaptureRange(const CcRange& value) { samplesPerCaptureRange = value; }
    // The allowed samples-per-capture values.
    QList<quint64> getSamplesPerCaptureList() const { return samplesPerCaptureList; }
    void setSamplesPerCaptureList(const QList<quint64>& value) { samplesPerCaptureList = value; }
    quint64 getSamplesPerCapture() const { return samplesPerCapture; }
    void setSamplesPerCapture(quint64 value) { samplesPerCapture = value; }
    CcRange getTriggerPositionRange() const { return triggerPositionRange; }
    void setTriggerPositionRange(const CcRange& value) { triggerPositionRange = value; }
    quint64 getTriggerPosition() const { return triggerPosition; }
    void setTriggerPosition(quint64 value) { triggerPosition = value; }

private:
    CcRange nrOfCapturesRange;
    quint64 nrOfCaptures = 0;
    CcRange samplesPerCaptureRange;
    QList<quint64> samplesPerCaptureList;
    quint64 samplesPerCapture = 0;
    CcRange triggerPositionRange;
    quint64 triggerPosition = 0;
};

// A capture's progress as last known: its capture state code (from the hardware's capture state
// and the server's own steps) and counters, and what the server adds while it downloads and encodes.
class CaptureInfo
{
public:
    CaptureStateCode getCaptureState() const { return captureState; }
    void setCaptureState(CaptureStateCode value) { captureState = value; }
    quint64 getCaptureNr() const { return captureNr; }
    void setCaptureNr(quint64 value) { captureNr = value; }
    quint64 getSampleNr() const { return sampleNr; }
    void setSampleNr(quint64 value) { sampleNr = value; }
    // Percent.
    quint8 getProgress() const { return progress; }
    void setProgress(quint8 value) { progress = value; }
    quint64 getTotalMemoryBytes() const { return totalMemoryBytes; }
    void setTotalMemoryBytes(quint64 value) { totalMemoryBytes = value; }
    quint64 getReceivedMemoryBytes() const { return receivedMemoryBytes; }
    void setReceivedMemoryBytes(quint64 value) { receivedMemoryBytes = value; }
    bool getCaptureAborted() const { return captureAborted; }
    void setCaptureAborted(bool value) { captureAborted = value; }
    bool getTransferAborted() const { return transferAborted; }
    void setTransferAborted(bool value) { transferAborted = value; }
    bool getEncodingAborted() const { return encodingAborted; }
    void setEncodingAborted(bool value) { encodingAborted = value; }
    bool getOverflow() const { return overflow; }
    void setOverflow(bool value) { overflow = value; }
    // The server's absolute path of the folder of the samples file; the service gives it to
    // clients in their form.
    QString getOutputFolder() const { return outputFolder; }
    void setOutputFolder(const QString& value) { outputFolder = value; }

private:
    CaptureStateCode captureState = CaptureStateCode::Idle;
    quint64 captureNr = 0;
    quint64 sampleNr = 0;
    quint8 progress = 0;
    quint64 totalMemoryBytes = 0;
    quint64 receivedMemoryBytes = 0;
    bool captureAborted = false;
    bool transferAborted = false;
    bool encodingAborted = false;
    bool overflow = false;
    QString outputFolder;
};

// One channel group of a probe unit: its name and its transceiver channel indexes.
struct CcChannelGroup
{
    QString name;
    QList<quint32> indexes;
};

// The answer of a features query.
struct CcCaptureFeatures
{
    quint32 version = 1;
    QList<CcChannelGroup> channelGroups;
};

// One transceiver channel's bit-error statistics from an IBERT state reply.
struct CcIbertChannelState
{
    quint32 channelIndex = 0;
    bool locked = false;
    double bits = 0;
    double errors = 0;
    // (errors + 1) / (bits + 1): never 0, so a channel that ran no bits reads 1.
    double bitErrorRate = 0;
};
