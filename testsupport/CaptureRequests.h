#pragma once

// A client's capture requests to the program's simulated probe, as the process tests of the
// capture road send them: the configuration of the simulated IP's capture unit 0 with the
// probes named, start and stop, the state, the delete.

#include "capture/CaptureStateCode.h"
#include "capture/Cc2KcCaptureConfig.h"
#include "testsupport/GrpcCalls.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace proctest {

using namespace grpccalls;

// The capture of most tests: 2 captures of 64 samples, 16 of them before the trigger.
constexpr uint32_t kCaptures = 2;
constexpr uint32_t kSamples = 64;
constexpr uint32_t kBefore = 16;
// The trigger: the counter on probe bits 0..7 reads 0x25.
constexpr uint64_t kTriggerCount = 0x25;

// Probe bits 0..15 as the client names them: the counter, the walking one bit by bit, the
// random bus.
struct ProbeField
{
    const char* name;
    uint32_t width;
};
inline const std::vector<ProbeField> kProbes = {{"cnt", 8}, {"w0", 1}, {"w1", 1},
                                                {"w2", 1},  {"w3", 1}, {"rnd", 4}};

// A configuration of the simulated IP's capture unit 0 (16 probes, all of them trigger bits,
// two trigger units, one data group) whose trigger is value1 (first letter the highest bit) on
// the probe bits from offset.
inline QByteArray CaptureXml(int offset, const QString& value1, uint32_t captures = kCaptures,
                             uint32_t samples = kSamples)
{
    return QString(
               "<CaptureConfiguration id=\"%1\">"
               "<CaptureUnitConfig ipType=\"0\" nrOfCaptureUnits=\"2\" nrOfTriggerUnits=\"2\" "
               "fifoDepth=\"1024\" index=\"0\" nrOfProbes=\"16\" nrOfTriggers=\"16\">"
               "<DataGroupSettings index=\"0\" nrOfDataGroups=\"1\"><TriggerSettings><TriggerEquation>"
               "<AndEquation><Signal offset=\"%2\" width=\"%3\" value1=\"%4\" operation=\"0\"/></AndEquation>"
               "</TriggerEquation></TriggerSettings></DataGroupSettings>"
               "<CaptureControlSettings><Data transferMode=\"0\" nrOfCaptures=\"%5\" "
               "samplesPerCapture=\"%6\"/>"
               "<TriggerAndQualification triggerPosition=\"%7\"/></CaptureControlSettings>"
               "</CaptureUnitConfig></CaptureConfiguration>")
        .arg(Cc2KcCaptureConfig::kFileKind)
        .arg(offset)
        .arg(value1.size())
        .arg(value1)
        .arg(captures)
        .arg(samples)
        .arg(kBefore)
        .toUtf8();
}

inline QString CounterTrigger()
{
    return QString::number(kTriggerCount, 2).rightJustified(8, '0');
}

inline QByteArray TriggeringXml()
{
    return CaptureXml(0, CounterTrigger());
}

// 64 captures of 1024 samples: their encoding lasts long enough (a second or so) for a client
// to act while it runs.
constexpr uint32_t kLongCaptures = 64;
constexpr uint32_t kLongSamples = 1024;
inline QByteArray LongEncodingXml()
{
    return CaptureXml(0, CounterTrigger(), kLongCaptures, kLongSamples);
}

// SetCaptureConfig of capture unit 0 with the probes named and the samples file given (a name
// in the session's target folder).
inline zelGrpc::SetCaptureConfigRequest ConfigRequest(quint32 logicalUnit, const QByteArray& xml,
                                                      const QString& samplesFile = "run.sdf")
{
    zelGrpc::SetCaptureConfigRequest request;
    request.set_logicalunituuid(logicalUnit);
    request.set_captureunitindex(0);
    request.set_data(xml.toStdString());
    zelGrpc::CaptureConfigKarvo* karvo = request.mutable_karvoconfig();
    for (const ProbeField& p : kProbes) {
        zelGrpc::ProbeInfo* info = karvo->add_probeinfo();
        info->set_name(p.name);
        info->set_width(p.width);
    }
    karvo->set_samplesfile(samplesFile.toStdString());
    return request;
}

inline bool StartStop(Stub& unit, quint32 logicalUnit, bool start)
{
    zelGrpc::CaptureStartStopRequest request;
    request.add_logicalunituuid(logicalUnit);
    request.add_captureunitindex(0);
    request.set_start(start);
    request.set_stop(!start);
    return Call(unit, &Stub::CaptureStartStop, request).success();
}

inline bool DeleteCapture(Stub& unit, quint32 logicalUnit, bool updateSdf)
{
    zelGrpc::DeleteCaptureRequest request;
    request.set_logicalunituuid(logicalUnit);
    request.set_updatesdf(updateSdf);
    return Call(unit, &Stub::DeleteCapture, request).success();
}

inline zelGrpc::CaptureStateReply CaptureState(Stub& unit, quint32 logicalUnit)
{
    zelGrpc::CaptureStateRequest request;
    request.set_logicalunituuid(logicalUnit);
    return Call(unit, &Stub::CaptureState, request);
}

// The capture state code of a CaptureState answer.
inline CaptureStateCode StateCodeOf(const zelGrpc::CaptureStateReply& reply)
{
    return CaptureStateCodeOfWire(reply.state());
}

} // namespace proctest
