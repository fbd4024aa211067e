/*
 * Turns two client requests, a capture configuration document and a capture start or stop, into
 * the KCom commands that carry them. For a configuration, Read parses the XML and lets a Reader
 * walk it element by element into a CaptureUnitConfig payload. Problems do not stop the walk: they
 * gather as entries in one VelRes, and ToKComCmd builds a command only when that result holds no
 * error. Check runs the same Read on a payload it throws away.
 */
#include "capture/Cc2KcCaptureConfig.h"

#include "capture/CcCmds.h"
#include "common/KsErrorCodes.h"
#include "kcom/KComCommands.h"

#include <QDomDocument>
#include <QDomElement>

#include <functional>

// Compared with the root's id as a whole and case-sensitively.
const char* const Cc2KcCaptureConfig::kFileKind = "f569471c-7a85-11eb-9439-0242ac130002";

namespace {

// Attribute readers: a missing attribute gives its default, a present one its number or 0.
int32_t Int(const QDomElement& e, const char* name, int32_t missing = 0)
{
    // The default is for a missing attribute only: combineWithAnd="true" is present but not a
    // number, so it reads 0 and not its default of 1.
    if (!e.hasAttribute(QLatin1String(name)))
        return missing;
    bool ok = false;
    // A number outside the signed 32-bit range fails the conversion as letters do, so "3000000000"
    // reads 0.
    const int32_t value = e.attribute(QLatin1String(name)).toInt(&ok, 10);
    return ok ? value : 0;
}

// Any number but 0 is true, "-1" included; the word "true" is no number and reads false.
bool Bool(const QDomElement& e, const char* name, bool missing = false)
{
    return Int(e, name, missing ? 1 : 0) != 0;
}

// Widens after the 32-bit read, so 2147483647 is the largest value a 64-bit setting can get from
// the document.
int64_t Int64(const QDomElement& e, const char* name, int32_t missing = 0)
{
    return int64_t(Int(e, name, missing));
}

// Visits direct children only, in document order, and does nothing when there are none. A repeated
// element runs f again, so where f calls plain setters the last element wins, defaults for its
// missing attributes included.
void ForChildren(const QDomElement& parent, const char* tag, const std::function<void(const QDomElement&)>& f)
{
    for (QDomElement child = parent.firstChildElement(QLatin1String(tag)); !child.isNull();
         child = child.nextSiblingElement(QLatin1String(tag)))
        f(child);
}

// Keeps a reference to the caller's result, which must outlive the reader.
class Reader
{
public:
    explicit Reader(VelRes& res) : res(res) {}

    void CaptureUnit(const QDomElement& e, CaptureUnitConfig& cfg)
    {
        cfg.setIpType(IpType(Int(e, "ipType")));
        cfg.setNrOfCaptureUnits(Int(e, "nrOfCaptureUnits"));
        cfg.setNrOfTriggerUnits(Int(e, "nrOfTriggerUnits"));
        cfg.setTriggerUnitType(Int(e, "triggerUnitType"));
        cfg.setCounterWidth(Int(e, "counterWidth"));
        cfg.SetStorageQualification(Bool(e, "storageQualification"));
        cfg.setFifoDepth(Int(e, "fifoDepth"));
        cfg.SetIndex(Int(e, "index"));
        cfg.setNrProbes(Int(e, "nrOfProbes"));
        cfg.setNrTriggers(Int(e, "nrOfTriggers"));
        cfg.SetTimeStamping(Bool(e, "timeStamping"));
        cfg.setLostTriggers(Bool(e, "lostTriggers"));
        ForChildren(e, "DataGroupSettings",
                    [&](const QDomElement& c) { DataGroup(c, cfg.getDataGroupSettings()); });
        ForChildren(e, "CaptureControlSettings",
                    [&](const QDomElement& c) { ControlSettings(c, cfg.GetCaptureControlSettings()); });
    }

private:
    void DataGroup(const QDomElement& e, DataGroupSettings& group)
    {
        group.setIndex(Int(e, "index"));
        group.setNrOfDataGroups(Int(e, "nrOfDataGroups"));
        // TriggerSettings is only a wrapper here: no attribute of its own is read, just its two
        // kinds of equation.
        ForChildren(e, "TriggerSettings", [&](const QDomElement& settings) {
            ForChildren(settings, "TriggerEquation", [&](const QDomElement& c) {
                Equation(c, group.getTriggerSettings().getTriggerEquation());
            });
            ForChildren(settings, "QualificationEquation", [&](const QDomElement& c) {
                Equation(c, group.getTriggerSettings().GetQualificationEquation());
            });
        });
    }

    void Equation(const QDomElement& e, TriggerEquation& equation)
    {
        ForChildren(e, "AndEquation", [&](const QDomElement& c) { Terms(c, equation.getAndEquation()); });
        ForChildren(e, "OrEquation", [&](const QDomElement& c) { Terms(c, equation.getOrEquation()); });
        ForChildren(e, "OutputEquation", [&](const QDomElement& c) {
            OutputEquation& out = equation.getOutputEquation();
            out.setEnableAndInput(Bool(c, "enableAndInput"));
            out.setInvertAndInput(Bool(c, "invertAndInput"));
            out.setEnableOrInput(Bool(c, "enableOrInput"));
            out.setInvertOrInput(Bool(c, "invertOrInput"));
            // The one flag that defaults to true: an OutputEquation without the attribute combines
            // with AND, and only a present 0 or unreadable value turns that off.
            out.setCombineWithAnd(Bool(c, "combineWithAnd", true));
            out.setInvertCombined(Bool(c, "invertCombined"));
            out.setMaskWithQualification(Bool(c, "maskWithQualification"));
        });
    }

    void Terms(const QDomElement& e, AndOrEquation& terms)
    {
        ForChildren(e, "Signal", [&](const QDomElement& c) {
            // A refused term is left out and the walk goes on, so one pass reports every bad
            // signal of the document.
            if (auto term = Signal(c))
                terms.AddSignalEquation(std::move(term));
        });
        ForChildren(e, "OtherCaptureUnits", [&](const QDomElement& c) {
            OtherCaptureUnits& other = terms.getOtherCaptureUnits();
            other.setEnable(Bool(c, "enable"));
            other.setUse(Int(c, "use"));
            other.setInvert(Int(c, "invert"));
            other.setSync(Int(c, "sync"));
        });
    }

    // Null, with an entry, for a term that sizes its event lists beyond a comparison's width.
    std::unique_ptr<SignalEquation> Signal(const QDomElement& e)
    {
        const int32_t offset = Int(e, "offset");
        const int32_t width = Int(e, "width");
        // Checked before the term is built, because the width sizes its event lists. A missing
        // width reads 0 and is refused, while a missing offset reads 0 and is accepted.
        if (offset < 0 || width < 1 || width > SignalEquationValue::kMaxWidth) {
            Refuse(
                QString("The capture configuration has a signal at offset %1 of width %2; a signal starts at "
                        "an offset of 0 or more and has 1 to %3 bits.")
                    .arg(offset)
                    .arg(width)
                    .arg(SignalEquationValue::kMaxWidth));
            return nullptr;
        }
        auto term = std::make_unique<SignalEquation>();
        term->SetProbeCfg(ProbeCfg(offset, width));
        // Shared by both operands: Events sets the width and then every event, so nothing of
        // value1 remains when value2 is copied.
        SignalEquationValue value;
        if (Events(e, "value1", value))
            term->CopyValue1(value);
        term->setOperation(SignalOperationFromIndex(Int(e, "operation")));
        if (Events(e, "value2", value))
            term->CopyValue2(value);
        return term;
    }

    // False for an empty or missing text, which leaves the value at the term's width of X.
    bool Events(const QDomElement& e, const char* name, SignalEquationValue& value)
    {
        // One character is one event: "01X" gives a value of width 3 whose event 0 comes from the
        // "0".
        const QByteArray text = e.attribute(QLatin1String(name)).toLatin1();
        if (text.isEmpty())
            return false;
        // Tested before SetWidth, so the value is never sized past the maximum. This false comes
        // with an entry, unlike the one for an empty text.
        if (text.size() > SignalEquationValue::kMaxWidth) {
            Refuse(
                QString("The capture configuration has a signal value of %1 events; a value has at most %2.")
                    .arg(text.size())
                    .arg(SignalEquationValue::kMaxWidth));
            return false;
        }
        value.SetWidth(text.size());
        for (int i = 0; i < text.size(); ++i)
            value.SetEvent(i, SignalEquationValue::EventFromChar(text.at(i)));
        return true;
    }

    void ControlSettings(const QDomElement& e, CaptureControlSettings& settings)
    {
        ForChildren(e, "Data", [&](const QDomElement& c) {
            settings.setTransferMode(TransferModeFromInt(Int(c, "transferMode")));
            // Both counts default to 1, so a Data element without them asks for one capture of one
            // sample.
            settings.setNrOfCaptures(Int64(c, "nrOfCaptures", 1));
            settings.setSamplesPerCapture(Int64(c, "samplesPerCapture", 1));
        });
        ForChildren(e, "TriggerAndQualification", [&](const QDomElement& c) {
            settings.setTriggerPosition(Int64(c, "triggerPosition"));
            settings.setOtherCaptureUnitsCommonClock(Int(c, "otherCaptureUnitsCommonClock"));
            settings.SetTriggerCounterEnable(Bool(c, "triggerCounterEnable"));
            settings.setTriggerCounterValue(Int(c, "triggerCounterValue"));
            settings.setQualificationCounterEnable(Bool(c, "qualificationCounterEnable"));
            settings.setQualificationCounterValue(Int(c, "qualificationCounterValue"));
            // Read as signed like the rest and then converted to unsigned, so -1 arrives as
            // 4294967295.
            settings.SetTriggerDelay(uint32_t(Int(c, "triggerDelay")));
        });
        // ProbeFifoIndex is known, and nothing of it is read.
    }

    // Only records the problem; the calling method must itself return without using the bad value.
    void Refuse(const QString& text) { res.AddEntry(KsErr::CaptureCfgInvalid, text); }

    VelRes& res;
};

} // namespace

// The payload may be partly filled when the result has an error, so a caller must test the result
// before using it.
VelRes Cc2KcCaptureConfig::Read(const CcCmdSetCaptureConfig& cmd, CaptureUnitConfig& payload)
{
    VelRes res;
    payload.setUuid(static_cast<int32_t>(cmd.getCaptureUuid()));
    payload.setLinkId(static_cast<int32_t>(cmd.getLinkUuid()));

    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    if (!document.setContent(cmd.getData(), &message, &line, &column))
        res.AddEntry(KsErr::CaptureCfgInvalid,
                     QString("The capture configuration has error '%1'.\nLine : %2\nColumn : %3\n")
                         .arg(message)
                         .arg(line)
                         .arg(column));
    const QDomElement root = document.documentElement();
    // Runs after a failed parse too. The HasError test in the other branch then keeps a partly
    // parsed tree from filling the payload, even if its root shows the tag.
    if (root.attribute(QStringLiteral("id")) != QLatin1String(kFileKind)) {
        res.AddEntry(KsErr::CaptureCfgInvalid, QStringLiteral("The capture configuration is corrupted."));
    } else if (!res.HasError()) {
        Reader reader(res);
        ForChildren(root, "CaptureUnitConfig", [&](const QDomElement& e) { reader.CaptureUnit(e, payload); });
    }
    // Checked whatever became of the document, so one result can name the problems of both.
    if (const CaptureConfigKarvo* karvo = cmd.getCaptureConfig())
        res.Append(karvo->Check());
    return res;
}

// Sharing Read keeps this verdict equal to that of ToKComCmd for as long as the command is
// unchanged.
VelRes Cc2KcCaptureConfig::Check(const CcCmdSetCaptureConfig& cmd)
{
    CaptureUnitConfig payload;
    return Read(cmd, payload);
}

std::unique_ptr<KComCmd> Cc2KcCaptureConfig::ToKComCmd(const KsCmd& cmd, VelRes* res) const
{
    const auto* config = dynamic_cast<const CcCmdSetCaptureConfig*>(&cmd);
    // Another command type gives null without an entry, unlike a configuration that was refused.
    if (!config)
        return nullptr;
    CaptureUnitConfig payload;
    const VelRes read = Read(*config, payload);
    // Appended before the error test, so the caller gets the entries of a refused configuration
    // and also those that are no errors.
    if (res)
        res->Append(read);
    if (read.HasError())
        return nullptr;
    auto kcom = std::make_unique<KComCmd_CaptureConfig>();
    kcom->Payload() = std::move(payload);
    return kcom;
}

std::unique_ptr<KComCmd> Cc2KcCaptureStartStop::ToKComCmd(const KsCmd& cmd, VelRes* res) const
{
    const auto* request = dynamic_cast<const CcCmdCaptureStartStop*>(&cmd);
    if (!request)
        return nullptr;
    const QList<quint32> uuids = request->getCaptureUnitUuids();
    // Exactly the maximum still passes, and so does an empty list, which yields a command without
    // capture units.
    if (size_t(uuids.size()) > kKComMaxIndexedList) {
        if (res)
            res->AddEntry(KsErr::CaptureStartFailed,
                          QString("The request names %1 capture units; one command carries at most %2.")
                              .arg(uuids.size())
                              .arg(kKComMaxIndexedList));
        return nullptr;
    }
    auto kcom = std::make_unique<KComCmd_CaptureRun>();
    CaptureUnitRun& run = kcom->Payload();
    // The first flag set decides: with start and stop both set, the action is 1.
    if (request->getStart())
        run.setAction(1);
    else if (request->getForcedStart())
        run.setAction(2);
    else if (request->getStop())
        run.setAction(3);
    run.setSync(true);
    for (quint32 uuid : uuids)
        run.AddUuid(static_cast<int32_t>(uuid));
    return kcom;
}
