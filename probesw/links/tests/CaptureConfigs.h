#pragma once

#include "kcom/CaptureUnitConfig.h"

#include <cstdint>
#include <memory>
#include <string>

// Capture configurations for the capture tests, built as the server builds
// them.
namespace capturecfg {

inline SignalEquationValue Value(const std::string& letters)
{
    SignalEquationValue v;
    v.SetWidth(static_cast<int32_t>(letters.size()));
    for (std::size_t i = 0; i < letters.size(); ++i)
        v.SetEvent(static_cast<int32_t>(i), SignalEquationValue::EventFromChar(letters[i]));
    return v;
}

// A signal equation on probe bits offset.. with value1 (and value2) given
// as letters, the first letter for the highest bit.
inline std::unique_ptr<SignalEquation> Equation(int32_t offset, int32_t operation, const std::string& value1,
                                                const std::string& value2 = "")
{
    auto eq = std::make_unique<SignalEquation>();
    eq->SetProbeCfg(ProbeCfg(offset, static_cast<int32_t>(value1.size())));
    eq->setOperation(operation);
    eq->CopyValue1(Value(value1));
    if (!value2.empty())
        eq->CopyValue2(Value(value2));
    return eq;
}

// The default capture IP of the simulated target: 16 probes, all of them
// trigger bits, two trigger units, one data group, `units` capture units.
inline CaptureUnitConfig Default(int32_t uuid, int32_t linkId, int32_t index = 0, int32_t units = 2)
{
    CaptureUnitConfig c;
    c.setUuid(uuid);
    c.setLinkId(linkId);
    c.SetIndex(index);
    c.setIpType(IpType::Default);
    c.setNrOfCaptureUnits(units);
    c.setNrOfTriggerUnits(2);
    c.setNrProbes(16);
    c.setNrTriggers(16);
    c.setFifoDepth(1024);
    c.getDataGroupSettings().setNrOfDataGroups(1);
    c.getDataGroupSettings().setIndex(0);
    CaptureControlSettings& cc = c.GetCaptureControlSettings();
    cc.setTransferMode(0);
    cc.setNrOfCaptures(2);
    cc.setSamplesPerCapture(64);
    cc.setTriggerPosition(16);
    return c;
}

} // namespace capturecfg
