/*
 * Checks how a client's configuration document, its start and stop commands and its configuration
 * records become what is sent to the hardware. The document tests wrap a piece of XML with
 * Document(), pass it through ReadDocument and compare the payload's getters with the attributes,
 * so the expected numbers show the conversions at work. The refusal test also runs ToKComCmd,
 * which must give no command for a document that Read refuses. No probe and no capture control
 * take part: each test builds its own records and calls the translators directly.
 */
#include "capture/CaptureConfigKarvo.h"
#include "capture/tests/CaptureTestSupport.h"
#include "common/KsErrorCodes.h"
#include "kcom/CaptureUnitConfig.h"
#include "kcom/KComCommands.h"

using namespace cctest;

namespace {

// Both halves of one translation, kept together so that a test can look at the payload as well as
// at the errors.
struct Read
{
    VelRes res;
    CaptureUnitConfig payload;
};

// Wraps the document in the client's command and translates it. The translator fills the payload
// through a reference and reports errors in its result, so a bad document does not stop the test
// here; the caller checks res.
Read ReadDocument(const QByteArray& document)
{
    CcCmdSetCaptureConfig cmd;
    // The two ids travel in the command and not in the document; the payload's uuid and link id
    // come from them.
    cmd.setLinkUuid(kLink);
    cmd.setCaptureUuid(kCapture);
    cmd.setData(document);
    Read read;
    read.res = Cc2KcCaptureConfig::Read(cmd, read.payload);
    return read;
}

// The reference points into cfg, so the payload must outlive it. The callers keep their Read in a
// local variable for that reason.
const TriggerEquation& Trigger(const CaptureUnitConfig& cfg)
{
    return cfg.getDataGroupSettings().getTriggerSettings().getTriggerEquation();
}

} // namespace

TEST(CaptureConfigTranslation, AttributesLandInThePayloadWithTheirConversions)
{
    Read read = ReadDocument(Document(R"(
        <CaptureUnitConfig ipType="1" nrOfCaptureUnits="2" storageQualification="true" timeStamping="2"
                           index="3" nrOfProbes="4" fifoDepth="0x10" counterWidth="99999999999">
          <DataGroupSettings index="5" nrOfDataGroups="6">
            <TriggerSettings>
              <TriggerEquation>
                <AndEquation>
                  <Signal offset="2" width="8" value1="1X0R" operation="7"/>
                  <Signal offset="10" width="3" operation="8" value2="FBNx"/>
                  <OtherCaptureUnits enable="1" use="5"/>
                  <OtherCaptureUnits use="9" invert="3"/>
                </AndEquation>
                <OutputEquation/>
              </TriggerEquation>
              <QualificationEquation><OutputEquation combineWithAnd="0" invertCombined="1"/></QualificationEquation>
            </TriggerSettings>
          </DataGroupSettings>
          <CaptureControlSettings>
            <Data transferMode="2" nrOfCaptures="-1"/>
            <TriggerAndQualification triggerPosition="100" triggerCounterEnable="1" triggerDelay="7"/>
            <ProbeFifoIndex value="3"/>
          </CaptureControlSettings>
          <Unknown ipType="0"/>
        </CaptureUnitConfig>)"));
    ASSERT_FALSE(read.res.HasError()) << read.res.ToString().toStdString();
    const CaptureUnitConfig& cfg = read.payload;
    EXPECT_EQ(cfg.getUuid(), int32_t(kCapture));
    EXPECT_EQ(cfg.getLinkId(), int32_t(kLink));
    // ipType is 1 in the document, and the 0 in the Unknown element near its end does not replace
    // it: the attributes of an unknown element have no effect.
    EXPECT_EQ(cfg.getIpType(), IpType::ExtendedWidth);
    EXPECT_EQ(cfg.getNrOfCaptureUnits(), 2);
    EXPECT_FALSE(cfg.GetStorageQualification()); // the word true is no number
    EXPECT_TRUE(cfg.GetTimeStamping());          // 2 is not 0
    EXPECT_EQ(cfg.getFifoDepth(), 0);            // hexadecimal reads 0
    EXPECT_EQ(cfg.getCounterWidth(), 0);         // out of 32-bit range reads 0
    EXPECT_EQ(cfg.getIndex(), 3);
    EXPECT_EQ(cfg.getNrProbes(), 4);
    EXPECT_EQ(cfg.getDataGroupSettings().getIndex(), 5);
    EXPECT_EQ(cfg.getDataGroupSettings().getNrOfDataGroups(), 6);

    const AndOrEquation& terms = Trigger(cfg).getAndEquation();
    // Stops on another count, since the terms 0 and 1 are read below. They keep the order of the
    // document: offset 2 first, then offset 10.
    ASSERT_EQ(terms.NrOfSignalEquations(), 2u);
    const SignalEquation& first = terms.SignalEquationAt(0);
    EXPECT_EQ(first.GetProbeCfg().getOffset(), 2);
    // One event for each character: 1 gives 2, X gives 0, 0 gives 1 and R gives 3. The text has
    // four characters while width is 8, so the text and not the width sizes the list.
    EXPECT_EQ(first.GetValue1().getEvents(), (std::vector<uint8_t>{2, 0, 1, 3}));
    // value2 is missing in this term, so the width sizes it: 8 events of 0, the code an X gives.
    EXPECT_EQ(first.GetValue2().getEvents(), std::vector<uint8_t>(8, 0));
    // The payload's operation is the document's plus one, so 7 gives 8. That leaves 0 for a code
    // out of range, such as the 8 of the second term.
    EXPECT_EQ(first.getOperation(), 8);
    const SignalEquation& second = terms.SignalEquationAt(1);
    EXPECT_EQ(second.getOperation(), 0);
    EXPECT_EQ(second.GetValue1().getEvents(), std::vector<uint8_t>(3, 0));
    // F, B and N give 4, 5 and 6, and a small x reads as X. Again there are four events, although
    // this term's width is 3.
    EXPECT_EQ(second.GetValue2().getEvents(), (std::vector<uint8_t>{4, 5, 6, 0}));
    // The second OtherCaptureUnits replaces the first.
    EXPECT_FALSE(terms.getOtherCaptureUnits().getEnable());
    // The replacement is whole and not attribute by attribute: enable, set only in the first
    // element, falls back to false instead of staying on.
    EXPECT_EQ(terms.getOtherCaptureUnits().getUse(), 9);
    EXPECT_EQ(terms.getOtherCaptureUnits().getInvert(), 3);

    const OutputEquation& out = Trigger(cfg).getOutputEquation();
    // Of the seven flags checked here, this is the one that is on when its attribute is missing.
    // The qualification equation below switches it off with an explicit 0.
    EXPECT_TRUE(out.getCombineWithAnd());
    EXPECT_FALSE(out.getEnableAndInput() || out.getInvertAndInput() || out.getEnableOrInput() ||
                 out.getInvertOrInput() || out.getInvertCombined() || out.getMaskWithQualification());
    const OutputEquation& qual =
        cfg.getDataGroupSettings().getTriggerSettings().GetQualificationEquation().getOutputEquation();
    EXPECT_FALSE(qual.getCombineWithAnd());
    EXPECT_TRUE(qual.getInvertCombined());

    const CaptureControlSettings& control = cfg.GetCaptureControlSettings();
    EXPECT_EQ(control.getTransferMode(), 2);
    // A negative number passes unchanged; the translation sets no lower bound here.
    EXPECT_EQ(control.getNrOfCaptures(), -1);
    EXPECT_EQ(control.getSamplesPerCapture(), 1); // missing
    EXPECT_EQ(control.getTriggerPosition(), 100);
    EXPECT_TRUE(control.getTriggerCounterEnable());
    EXPECT_EQ(control.getTriggerDelay(), 7u);
    // The document gives ProbeFifoIndex the value 3, yet the payload stays at 0.
    EXPECT_EQ(control.getProbeFifoIndex(), 0);
    // The timeStamping attribute sets the unit's own flag, checked above, and leaves this one in
    // the control settings off.
    EXPECT_FALSE(control.getEnableTimestamp());
}

TEST(CaptureConfigTranslation, CodesOutsideTheirRangesReadZero)
{
    // Pairs of document code and payload code. 0 and 7 are the ends of the accepted range and
    // become 1 and 8; 8 and -1 lie just outside it and become 0.
    for (const auto& c : std::vector<std::pair<int, int>>{{0, 1}, {7, 8}, {8, 0}, {-1, 0}}) {
        Read read = ReadDocument(Document(QString(R"(<CaptureUnitConfig><DataGroupSettings><TriggerSettings>
            <TriggerEquation><OrEquation><Signal width="1" operation="%1"/></OrEquation></TriggerEquation>
            </TriggerSettings></DataGroupSettings></CaptureUnitConfig>)")
                                              .arg(c.first)));
        // A bad operation code does not remove the term: it is still counted, and only its
        // operation reads 0.
        ASSERT_EQ(Trigger(read.payload).getOrEquation().NrOfSignalEquations(), 1u);
        EXPECT_EQ(Trigger(read.payload).getOrEquation().SignalEquationAt(0).getOperation(), c.second)
            << c.first;
    }
    // Unlike operation, transferMode is not shifted: 1 and 2 stay as they are, while 3 and 0 both
    // give 0.
    for (const auto& c : std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {3, 0}, {0, 0}}) {
        Read read = ReadDocument(Document(
            QString(
                R"(<CaptureUnitConfig><CaptureControlSettings><Data transferMode="%1"/></CaptureControlSettings>
                       </CaptureUnitConfig>)")
                .arg(c.first)));
        EXPECT_EQ(read.payload.GetCaptureControlSettings().getTransferMode(), c.second) << c.first;
    }
    // Untouched by a document without elements: the constructor's values.
    Read empty = ReadDocument(Document(""));
    EXPECT_FALSE(empty.res.HasError());
    EXPECT_EQ(empty.payload.getIndex(), -1);
    EXPECT_EQ(empty.payload.getDataGroupSettings().getIndex(), -1);
}

TEST(CaptureConfigTranslation, BadDocumentsAreInvalidConfigurations)
{
    // The error code is the same for every case, so a piece of the message tells the reasons
    // apart. The root's id must match as written: upper case, braces and a missing id are all
    // refused.
    const struct
    {
        QByteArray document;
        const char* text;
    } cases[] = {
        {"<Root id=\"f569471c", "The capture configuration has error"},
        {Document("", "F569471C-7A85-11EB-9439-0242AC130002"), "The capture configuration is corrupted."},
        {Document("", "{f569471c-7a85-11eb-9439-0242ac130002}"), "The capture configuration is corrupted."},
        {"<Root><CaptureUnitConfig/></Root>", "The capture configuration is corrupted."},
        // Terms that would size their values beyond what a comparison holds.
        {Document("<CaptureUnitConfig><DataGroupSettings><TriggerSettings><TriggerEquation><AndEquation>"
                  "<Signal width=\"2000000000\"/></AndEquation></TriggerEquation></TriggerSettings>"
                  "</DataGroupSettings></CaptureUnitConfig>"),
         "has 1 to 65536 bits"},
        {Document("<CaptureUnitConfig><DataGroupSettings><TriggerSettings><TriggerEquation><AndEquation>"
                  "<Signal width=\"0\"/></AndEquation></TriggerEquation></TriggerSettings>"
                  "</DataGroupSettings></CaptureUnitConfig>"),
         "has 1 to 65536 bits"},
    };
    for (const auto& c : cases) {
        Read read = ReadDocument(c.document);
        // The lines below read the first entry, so an accepted document has to end the test here.
        ASSERT_TRUE(read.res.HasError()) << c.document.toStdString();
        EXPECT_EQ(read.res.At(0)->getCode(), KsErr::CaptureCfgInvalid);
        EXPECT_TRUE(read.res.At(0)->getText().contains(c.text)) << read.res.At(0)->getText().toStdString();
        // Nothing of a refused document is translated into a command.
        CcCmdSetCaptureConfig cmd;
        // Link and capture uuid stay unset: the document alone is enough for the refusal.
        cmd.setData(c.document);
        VelRes res;
        EXPECT_EQ(Cc2KcCaptureConfig().ToKComCmd(cmd, &res), nullptr);
        EXPECT_TRUE(HasCode(res, KsErr::CaptureCfgInvalid));
    }
    Read parse = ReadDocument("<Root id=\"x\">\n<Open></Root>");
    EXPECT_TRUE(parse.res.At(0)->getText().contains("\nLine : 2\nColumn : "));
}

TEST(CaptureConfigTranslation, ProbeWidthsAreCheckedAgainstTheRowTheEncoderTakes)
{
    // Taken from the class, so the cases move with it. The limit applies to the widths plus the
    // padding: limit - 8 with 8 bits of padding just fits, while one bit more than the limit
    // fails, whether a probe or the padding brings it.
    const quint32 limit = CaptureConfigKarvo::MaxRowBits();
    const struct
    {
        // In 32 bits, 0xFFFFFFFF + 2 would wrap to 1 and 8 + 0xFFFFFFFF to 7, and both rows would
        // pass as small ones.
        QList<quint32> widths;
        quint32 padding;
        bool ok;
    } cases[] = {
        {{1, 7}, 0, true},         {{limit}, 0, true},           {{limit - 8}, 8, true},
        {{0}, 0, false},           {{limit + 1}, 0, false},      {{limit, 1}, 0, false},
        {{limit}, 1, false},       {{0xFFFFFFFFu, 2}, 0, false}, // no wrap-around of the sum
        {{8}, 0xFFFFFFFFu, false},
    };
    for (const auto& c : cases) {
        CaptureConfigKarvo config;
        for (quint32 width : c.widths)
            config.addProbeInfo(CcProbeInfo{"p", width, false});
        config.setDataPadding(c.padding);
        // A probe of width 0 is refused too, although its sum lies below the limit.
        VelRes res = config.Check();
        EXPECT_EQ(!res.HasError(), c.ok) << c.widths.first() << " " << c.padding;
        if (res.HasError()) {
            EXPECT_EQ(res.At(0)->getCode(), KsErr::CaptureCfgInvalid);
        }
    }
}

TEST(CaptureConfigTranslation, StartStopBecomesTheCaptureRun)
{
    const struct
    {
        // A start outranks a stop: with stop also set, start still gives 1 and forced 2. Stop
        // alone gives 3, and no flag at all gives 0.
        bool start, forced, stop;
        int32_t action;
    } cases[] = {
        {true, false, true, 1}, {false, true, true, 2}, {false, false, true, 3}, {false, false, false, 0}};
    for (const auto& c : cases) {
        CcCmdCaptureStartStop cmd;
        cmd.setStart(c.start);
        cmd.setForcedStart(c.forced);
        cmd.setStop(c.stop);
        cmd.addCaptureUnitUuid(7);
        cmd.addCaptureUnitUuid(5);
        std::unique_ptr<KComCmd> kcom = Cc2KcCaptureStartStop().ToKComCmd(cmd);
        // The cast below is unchecked and dereferences the pointer, so a null command must end the
        // test first.
        ASSERT_NE(kcom, nullptr);
        const CaptureUnitRun& run = static_cast<KComCmd_CaptureRun&>(*kcom).Payload();
        EXPECT_EQ(run.getAction(), c.action);
        EXPECT_TRUE(run.getSync());
        // The uuids keep the order in which they were added, 7 before 5; they are not sorted.
        EXPECT_EQ(run.getUuids(), (std::vector<int32_t>{7, 5}));
    }
}

TEST(CaptureConfigRecords, CopiesAreDeepAndCommandsPrintTheirFields)
{
    CaptureRanges ranges;
    ranges.setSamplesPerCaptureList({1, 2, 4, 8});
    ranges.setNrOfCapturesRange(CcRange{1, 9});
    CaptureRanges copy = ranges;
    // Changing the source after the copy is what shows that the copy has a list of its own.
    ranges.setSamplesPerCaptureList({});
    EXPECT_EQ(copy.getSamplesPerCaptureList(), (QList<quint64>{1, 2, 4, 8}));
    EXPECT_EQ(copy.getNrOfCapturesRange(), (CcRange{1, 9}));

    CaptureConfigKarvo config;
    config.addProbeInfo(CcProbeInfo{"a", 3, true});
    CaptureConfigKarvo other = config;
    config.clearProbeInfo();
    // first() needs an element, so the test stops here if clearing the source emptied the copy
    // too.
    ASSERT_EQ(other.getProbeInfos().size(), 1);
    EXPECT_EQ(other.getProbeInfos().first(), (CcProbeInfo{"a", 3, true}));

    CcCmdCaptureRanges fresh;
    // A sender that sets just some of the fields relies on the others being zero and the flags
    // being off.
    EXPECT_EQ(fresh.getNrOfCaptures() + fresh.getSamplesPerCapture() + fresh.getTriggerPosition(), 0u);
    EXPECT_FALSE(fresh.getTransferTypeChanged() || fresh.getNrOfCapturesChanged() ||
                 fresh.getSamplesPerCaptureChanged() || fresh.getTriggerPositionChanged() || fresh.getInit());

    CcCmdCaptureStartStop startStop;
    QString empty;
    startStop.ToString(empty);
    EXPECT_TRUE(empty.endsWith("stop : 0\ncaptureUnitUuids : ")) << empty.toStdString();
    for (quint32 uuid : {5u, 6u, 7u})
        startStop.addCaptureUnitUuid(uuid);
    QString three;
    startStop.ToString(three);
    EXPECT_TRUE(three.startsWith("type : 0x00013005\nthreadType : 0\nhandled : 0\n\n"))
        << three.toStdString();
    // A space follows each uuid, the last one included; without uuids the text ends right after
    // the label, as above.
    EXPECT_TRUE(three.endsWith("captureUnitUuids : 5 6 7 "));
}
