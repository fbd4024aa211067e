/*
 * Checks how StartUp.cfg is read and what the start-up makes of it, for the USB and the PCIe
 * variant. Small subclasses leave out the bundle copy or count the board configuration, and
 * RunOn() runs one of them and returns its errors with its log. The tests share the one file at
 * KsStartupCfg::FilePath(), so each begins by writing or removing it and they must not run side by
 * side. No hardware is attached: the PCIe variant gets a null interface.
 */
#include "StartupTestSupport.h"

#include "common/KsAppFolder.h"
#include "common/KsErrorCodes.h"
#include "startup/KsStartupCfgPci.h"
#include "startup/KsStartupCfgUsb.h"
#include "startup/KsStartupPci.h"
#include "startup/KsStartupUsb.h"

#include <gtest/gtest.h>

namespace {

// Kept as a byte array so that it can be joined into the XML texts and changed to upper case.
const QByteArray kId = KsStartupCfg::kFileKindId;

// The USB variant without its bundle copy, so that the test's own StartUp.cfg is read.
class CfgOnlyUsb : public KsStartupUsb
{
protected:
    std::unique_ptr<KsStartupCfg> CreateCfg() override
    {
        struct Cfg : KsStartupCfgUsb
        {
            // An empty result counts as success, so the run goes straight on to read the file; the
            // real copy would put the bundle's StartUp.cfg in place of the test's.
            VelRes Prepare() override { return VelRes(); }
        };
        return std::make_unique<Cfg>();
    }

public:
    // The cast holds because CreateCfg() above builds a class derived from KsStartupCfgUsb.
    const KsStartupCfgUsb* Cfg() const { return static_cast<const KsStartupCfgUsb*>(getCfg()); }
};

// The PCIe variant that tells whether its boards were configured.
class CountingPci : public KsStartupPci
{
public:
    CountingPci() : KsStartupPci(nullptr) {}
    int configured = 0;

protected:
    VelRes ConfigureBoards(KsStartupFeedback* feedback) override
    {
        // Counted before the base class does the work, so an attempt that fails would count as
        // well.
        ++configured;
        return KsStartupPci::ConfigureBoards(feedback);
    }
};

struct Outcome
{
    VelRes res;
    QStringList log;
};

// Runs a start-up once and collects what it reported. The recorder is local: its connection ends
// with it, while the start-up lives on for the caller to question.
template <typename Startup> Outcome RunOn(Startup& startup, bool configureBoards = false)
{
    LogRecorder log;
    QObject::connect(&startup, &KsStartup::Log, &log, &LoggingQObject::Log);
    KsStartupFeedback feedback;
    Outcome outcome{startup.Run(configureBoards, &feedback), {}};
    outcome.log = log.Texts();
    // No run in these tests touches a board, so a feedback flag that is set would be an error
    // whatever the result.
    EXPECT_FALSE(feedback.getGoldenFpgaFirmware() || feedback.getFirmwareLoaded() ||
                 feedback.getRebootKarvo() || feedback.getRestartServerApp());
    return outcome;
}

TEST(StartupCfg, FilesThatCannotBeUsedFailTheRunWithTheirCode)
{
    struct Case
    {
        const char* name;
        QByteArray content; // empty: no file
        quint32 code;
    };
    const Case cases[] = {
        {"missing", QByteArray(), KsErr::StartupCfgReadFailed},
        {"syntax error at line 3", "<Root id=\"" + kId + "\">\n <UsbDevice>\n  <Fpga <\n</Root>\n",
         KsErr::StartupCfgCorrupted},
        {"id in upper case", "<Root id=\"" + kId.toUpper() + "\"/>", KsErr::StartupCfgInvalid},
        {"no id", "<Root/>", KsErr::StartupCfgInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's file, so that the case without content really finds none.
        QFile::remove(KsStartupCfg::FilePath());
        if (!c.content.isEmpty())
            WriteStartupCfg(c.content);
        CfgOnlyUsb startup;
        const Outcome outcome = RunOn(startup);
        ASSERT_EQ(outcome.res.Count(), 1) << Dump(outcome.res);
        EXPECT_EQ(outcome.res.At(0)->getCode(), c.code);
        EXPECT_TRUE(outcome.res.At(0)->getReported());
        EXPECT_EQ(outcome.log.last(), "Failed to start system.\n");
        EXPECT_TRUE(outcome.log.contains("Reading system startup configuration file."));
        // Also holds for the file with the syntax error, although its UsbDevice was opened before
        // the parser stopped.
        EXPECT_TRUE(startup.Cfg()->getUsbDevices().isEmpty());
    }
    // The parser's own words, and where it stopped.
    WriteStartupCfg("<Root id=\"" + kId + "\">\n <UsbDevice>\n  <Fpga <\n</Root>\n");
    CfgOnlyUsb startup;
    const QString text = RunOn(startup).res.At(0)->getText();
    EXPECT_TRUE(text.startsWith("System startup configuration file is corrupted (errMsg = "))
        << text.toStdString();
    // The broken tag is on the third line of the text, after Root and UsbDevice. The column is
    // left open.
    EXPECT_TRUE(text.contains(", errLine = 3, errColumn = ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(")).")) << text.toStdString();
    QFile::remove(KsStartupCfg::FilePath());
    CfgOnlyUsb missing;
    EXPECT_EQ(RunOn(missing).res.At(0)->getText(),
              "Failed to read system startup configuration file. (ERROR : 0x80033001)");
}

TEST(StartupCfg, EachVariantReadsItsOwnDevicesFromOneFile)
{
    // One file for both variants, with traps: a Firmware inside an unknown element, a device tag
    // in lower case, odd values for disabled, and two slots on the same bus.
    WriteStartupCfg(
        "<!DOCTYPE StartUp>\n<Root id=\"" + kId +
        "\">\n"
        " <PciSlot bus=\"01:00.0\" slot=\"1\"><Fpga>\n"
        "  <Firmware bitFile=\"/cfg/boards/fpga/x.bit\"/>\n"
        "  <TransceiverDrp folder=\"/a\"/><TransceiverDrp folder=\"/b\"/>\n"
        " </Fpga></PciSlot>\n"
        " <UsbDevice><Fpga>\n"
        "  <Firmware disabled=\"2\" revision=\"1.5.0\" bitFile=\"/cfg/boards/fpga/x.bit\"/>\n"
        "  <EmbeddedSw disabled=\"yes\" revision=\"2.4\" firmwareFile=\"/sw.srec\"/>\n"
        "  <Unknown><Firmware/></Unknown>\n"
        "  <TransceiverDrp folder=\"/cfg/boards/fpga/drp\"/>\n"
        " </Fpga></UsbDevice>\n"
        " <usbdevice><Fpga/></usbdevice>\n"
        " <PciSlot bus=\"02:00.0\" slot=\"2\"><Fpga/><Fpga><TransceiverDrp folder=\"/c\"/></Fpga></PciSlot>\n"
        " <PciSlot bus=\"02:00.0\" slot=\"3\"><Fpga><TransceiverDrp folder=\"/d\"/></Fpga></PciSlot>\n"
        "</Root>\n");

    CfgOnlyUsb usb;
    EXPECT_TRUE(RunOn(usb).res.IsEmpty());
    // The lower-case usbdevice is not counted, as tag names are matched exactly.
    ASSERT_EQ(usb.Cfg()->getUsbDevices().size(), 1);
    const StartupFpgaCfg& probe = usb.Cfg()->getUsbDevices()[0].fpgas.at(0);
    // One entry only: the Firmware nested in Unknown is passed over with its parent.
    ASSERT_EQ(probe.firmware.size(), 1);
    // Under a UsbDevice the paths are the application folder's.
    EXPECT_EQ(probe.firmware[0].bitFile, KsAppFolder() + "/cfg/boards/fpga/x.bit");
    // The attribute is read as a number: 2 is not zero and disables the entry, while "yes" for the
    // software below is no number and leaves it enabled.
    EXPECT_TRUE(probe.firmware[0].disabled);
    EXPECT_EQ(probe.firmware[0].revision.ToString(), "1.5.0");
    ASSERT_EQ(probe.embeddedSw.size(), 1);
    EXPECT_FALSE(probe.embeddedSw[0].disabled);
    EXPECT_EQ(probe.embeddedSw[0].revision.ToString(), "2.4");
    EXPECT_EQ(probe.embeddedSw[0].firmwareFile, KsAppFolder() + "/sw.srec");
    EXPECT_EQ(usb.getTransceiverDrpFolder(), KsAppFolder() + "/cfg/boards/fpga/drp");

    KsStartupPci pci(nullptr);
    EXPECT_TRUE(RunOn(pci).res.IsEmpty());
    const QList<StartupPciSlotCfg> pciSlots = pci.getPciSlots();
    // The two slots on bus 02:00.0 stay separate entries; an equal bus does not merge them.
    ASSERT_EQ(pciSlots.size(), 3);
    EXPECT_EQ(pciSlots[0].bus, "01:00.0");
    EXPECT_EQ(pciSlots[0].slot, "1");
    // No board answers to the text: the slot stays without a driver.
    EXPECT_EQ(pciSlots[0].driver, nullptr);
    const FpgaUpdateCfg& firmware = pciSlots[0].fpgas.at(0).firmware.at(0);
    // Under a PciSlot the path stands as written; missing attributes take their defaults.
    EXPECT_EQ(firmware.bitFile, "/cfg/boards/fpga/x.bit");
    EXPECT_FALSE(firmware.disabled);
    EXPECT_EQ(firmware.revision.ToString(), "0.0.0");
    EXPECT_EQ(firmware.jtagFreq, 0u);
    EXPECT_TRUE(firmware.jtagTarget.isEmpty());
    EXPECT_TRUE(firmware.hwDevice.isEmpty());
    // A later TransceiverDrp replaces an earlier one; the first non-empty folder of the bus wins.
    EXPECT_EQ(pci.getTransceiverDrpFolder("01:00.0"), "/b");
    // The first FPGA of slot 2 has no folder and is skipped, its second gives /c, and so /d of
    // slot 3 is not reached.
    EXPECT_EQ(pci.getTransceiverDrpFolder("02:00.0"), "/c");
    EXPECT_EQ(pci.getTransceiverDrpFolder("03:00.0"), "");
    // The PCIe variant needs a bus to find a folder, whereas the USB variant answers without one
    // and finds nothing for a bus.
    EXPECT_EQ(pci.getTransceiverDrpFolder(), "");
    EXPECT_EQ(usb.getTransceiverDrpFolder("01:00.0"), "");
}

TEST(StartupCfg, AnotherRootTagWithTheRightIdReadsNothingAndSucceeds)
{
    // The id passes the check whatever the tag is called, but devices are read only under Root, so
    // the folder /x does not turn up.
    WriteStartupCfg("<Config id=\"" + kId +
                    "\"><UsbDevice><Fpga><TransceiverDrp folder=\"/x\"/></Fpga>"
                    "</UsbDevice></Config>");
    CfgOnlyUsb startup;
    const Outcome outcome = RunOn(startup);
    EXPECT_TRUE(outcome.res.IsEmpty()) << Dump(outcome.res);
    EXPECT_TRUE(startup.Cfg()->getUsbDevices().isEmpty());
    EXPECT_EQ(startup.getTransceiverDrpFolder(), "");
    EXPECT_EQ(outcome.log.last(), "System up and running.\n");
}

TEST(StartupCfg, BoardsAreConfiguredOnlyWhenAsked)
{
    // A valid file without slots, so that configuring the boards has nothing to do and only the
    // call itself is counted.
    WriteStartupCfg(StartupCfgXml({}));
    CountingPci off;
    EXPECT_TRUE(RunOn(off, false).res.IsEmpty());
    EXPECT_EQ(off.configured, 0);
    // A new object for each run, so that its counter starts at zero.
    CountingPci on;
    EXPECT_TRUE(RunOn(on, true).res.IsEmpty());
    EXPECT_EQ(on.configured, 1);
    // A file that cannot be read skips the boards as well.
    QFile::remove(KsStartupCfg::FilePath());
    CountingPci failed;
    EXPECT_TRUE(RunOn(failed, true).res.HasError());
    EXPECT_EQ(failed.configured, 0);
}

} // namespace
