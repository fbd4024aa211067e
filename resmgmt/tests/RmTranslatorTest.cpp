/*
 * These tests follow a link command from the session's settings to the payload of a KComCmd, and
 * check the DRP files read on the way. RmDrpTest writes small XML files to a temporary folder,
 * then asks Rm2KcUnitLink to find and load the one that fits the session entry's transceiver type
 * and transmit rate. RmTranslatorTest reuses that fixture and turns whole commands into kernel
 * commands. Results arrive on two channels, the returned object and a VelRes, and the tests pin
 * down which combination each situation gives.
 */
#include "RmLinkTestSupport.h"

#include "common/KsErrorCodes.h"
#include "kcom/KComCommands.h"
#include "resmgmt/Rm2KcCheckIp.h"
#include "resmgmt/Rm2KcReallocateLinkMemory.h"
#include "resmgmt/Rm2KcUnitLink.h"
#include "resmgmt/Rm2KcUnitMemory.h"
#include "resmgmt/RmCmdAllocateUnitMemory.h"
#include "resmgmt/RmCmdCheckIp.h"
#include "resmgmt/RmCmdCreateDeleteLink.h"
#include "resmgmt/RmCmdReallocateLinkMemory.h"
#include "resmgmt/RmHwSubUnit.h"
#include "resmgmt/RmHwUnit.h"
#include "resmgmt/RmSessionLogicalUnit.h"
#include "resmgmt/RmUnitLink.h"
#include "resmgmt/RmUserSession.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A DRP file in the shipped form, small: Common has 3 Shared, 1 LPM, 1 DFE and the two SDM
// values; Channel 4 Shared, 2 LPM and 1 DFE entries.
QByteArray DrpFile(const QString& rate, const QString& type = "gtyup",
                   const QString& uuid = Rm2KcUnitLink::kDrpFileUuid, const QString& root = "Config")
{
    // The four arguments are filled in together, and %4 appears twice so that the opening and
    // closing tags agree. Addresses 0014 and 10014 share their low 16 bits, and the second has a
    // wide value and no mask, which gives the word tests a repeated address, a truncation and a
    // default in one file.
    return QString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<%4 Type=\"%2\" RateMbps=\"%1\" Uuid=\"%3\">\n"
                   " <Common>\n"
                   "  <Shared>\n"
                   "   <Drp Addr=\"0008\" Value=\"0001\" Mask=\"FFFF\" Param=\"QPLL0_CFG0\"/>\n"
                   "   <Drp Addr=\"0014\" Value=\"0000\" Mask=\"FF00\" Param=\"QPLL0_INIT_CFG1\"/>\n"
                   "   <Drp Addr=\"10014\" Value=\"12345\" Param=\"QPLL0_FBDIV\"/>\n"
                   "  </Shared>\n"
                   "  <LPM><Drp Addr=\"0020\" Value=\"0002\" Mask=\"000F\"/></LPM>\n"
                   "  <DFE><Drp Addr=\"0021\" Value=\"0003\" Mask=\"000F\"/></DFE>\n"
                   "  <SDMx>\n"
                   "   <Drp Addr=\"0\" Value=\"00000000\" Mask=\"1FFFFFF\" Param=\"SDM0DATA\"/>\n"
                   "   <Drp Addr=\"1\" Value=\"0070A3D7\" Mask=\"1FFFFFF\" Param=\"SDM1DATA\"/>\n"
                   "   <Drp Addr=\"5\" Value=\"FFFFFFFF\"/>\n"
                   "  </SDMx>\n"
                   " </Common>\n"
                   " <Channel>\n"
                   "  <Shared><Drp Addr=\"0000\" Value=\"1\" Mask=\"1\"/><Drp Addr=\"0001\" Value=\"2\" "
                   "Mask=\"2\"/>"
                   "<Drp Addr=\"0002\" Value=\"3\" Mask=\"3\"/><Drp Addr=\"0003\" Value=\"4\" "
                   "Mask=\"4\"/></Shared>\n"
                   "  <LPM><Drp Addr=\"0100\" Value=\"5\" Mask=\"F\"/><Drp Addr=\"0101\" Value=\"6\" "
                   "Mask=\"F\"/></LPM>\n"
                   "  <DFE><Drp Addr=\"0200\" Value=\"7\" Mask=\"F\"/></DFE>\n"
                   " </Channel>\n"
                   "</%4>\n")
        .arg(rate, type, uuid, root)
        .toUtf8();
}

// Points the translator at a temporary folder of its own for each test, so a test sees no DRP
// files but those it puts there.
class RmDrpTest : public RmLinkFixture
{
protected:
    void SetUp() override
    {
        RmLinkFixture::SetUp();
        ASSERT_TRUE(folder.isValid());
        probes.drpFolder = folder.path();
        Load();
        // The defaults fit a file named gtyup_10.0_drp.xml: 10000000000 b/s is 10.0 Gb/s.
        // Equalisation type 1 selects Shared and DFE entries. Tests that need other values
        // overwrite them after SetUp.
        entry()->setTxLaneRate(10000000000ull);
        entry()->setEqualizationType(1);
    }

    RmSessionLogicalUnit* entry() const { return Session(0)->getSessionLogicalUnit(0); }
    void Put(const QString& name, const QByteArray& content) { WriteBytes(folder.filePath(name), content); }
    // Returns a new translator on each call, so a file that is rewritten between two calls is
    // looked up through a fresh object.
    Rm2KcUnitLink translator() const { return Rm2KcUnitLink(rm.get()); }

    QTemporaryDir folder;
};

TEST_F(RmDrpTest, TheTypeIsComparedExactlyAndTheExtensionInAnyCase)
{
    // Neither of the first two files may match, one for the capitals in its type and one for its
    // extension. The third differs from the expected name only in the case of the extension.
    Put("GTYUP_10.0_drp.xml", DrpFile("10.0"));
    Put("gtyup_10.0_drp.txt", DrpFile("10.0"));
    EXPECT_EQ(translator().FindDrpFile(*entry()), QString()) << "the type in capitals is not picked";
    Put("gtyup_10.0_drp.XML", DrpFile("10.0"));
    EXPECT_EQ(translator().FindDrpFile(*entry()), folder.filePath("gtyup_10.0_drp.XML"));
}

TEST_F(RmDrpTest, NoFileForTheRateIsNoConfigurationAndNoError)
{
    // The folder holds a file of the right type for 10.3125 Gb/s while the entry asks for 10.0. A
    // link without a matching file is legitimate, so the value is null and the result holds no
    // error; callers have to test the pointer as well as the result.
    Put("gtyup_10.3125_drp.xml", DrpFile("10.3125"));
    const VelResV<std::shared_ptr<DrpConfig>> res = translator().LoadDrpConfig(*entry(), DrpPart::Common);
    EXPECT_TRUE(res.IsEmpty());
    EXPECT_EQ(res.getValue(), nullptr);
}

TEST_F(RmDrpTest, AFileThatFailsACheckGivesTheFirstFailureWithItsPath)
{
    // Each content has a single thing wrong and is stored under a name that fits the entry, so the
    // lookup succeeds and the failure comes from the check on the content.
    const struct
    {
        QByteArray content;
        quint32 code;
        QString text;
    } cases[] = {
        {"<Config", KsErr::DrpFileCorrupted, ""},
        {DrpFile("10.0", "gtyup", "261ad6b0-290c-11ed-a261-0242ac120003"), KsErr::DrpFileUuidInvalid,
         "DRP file '%1' has invalid UUID."},
        {DrpFile("10.0", "gthup"), KsErr::DrpFileTransceiverTypeInvalid,
         "DRP file '%1' has invalid transceiver type."},
        {DrpFile("10.3125"), KsErr::DrpFileLaneRateInvalid, "DRP file '%1' has invalid lane rate."},
    };
    // All passes use the same path, since WriteBytes truncates what the previous pass left.
    const QString path = folder.filePath("gtyup_10.0_drp.xml");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Put("gtyup_10.0_drp.xml", c.content);
        const VelResV<std::shared_ptr<DrpConfig>> res =
            translator().LoadDrpConfig(*entry(), DrpPart::Channel);
        ASSERT_EQ(Codes(res), QList<quint32>{c.code});
        EXPECT_EQ(res.getValue(), nullptr);
        // The corruption message goes on with the XML parser's own words, so only its beginning is
        // compared.
        if (!c.text.isEmpty())
            EXPECT_EQ(res.At(0)->getText(), c.text.arg(path));
        else
            EXPECT_TRUE(
                res.At(0)->getText().startsWith(QString("DRP file '%1 is corrupted (errMsg = ").arg(path)));
    }
    // The file left by the last pass still has the wrong lane rate. Getting DrpFileReadFailed
    // instead of DrpFileLaneRateInvalid shows that the open fails before the content is looked at.
    // The folder keeps its permissions, so the file is still found by name.
    QFile::setPermissions(path, QFileDevice::Permissions());
    {
        // Refused also to a test run as root.
        PermissionsApply unreadable(PermissionsApply::ReadsAndWrites);
        ASSERT_FALSE(QFile(path).open(QIODevice::ReadOnly));
        const VelResV<std::shared_ptr<DrpConfig>> res = translator().LoadDrpConfig(*entry(), DrpPart::Common);
        EXPECT_EQ(Codes(res), QList<quint32>{KsErr::DrpFileReadFailed});
    }
}

TEST_F(RmDrpTest, TheEqualisationTypeSelectsTheGroups)
{
    Put("gtyup_10.0_drp.xml", DrpFile("10.0"));
    // Entries per part: Shared + LPM for 0, Shared + DFE for 1, Shared alone for 2.
    const struct
    {
        qint32 equalization;
        int common;
        int channel;
    } cases[] = {{0, 4, 6}, {1, 4, 5}, {2, 3, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.equalization);
        entry()->setEqualizationType(c.equalization);
        const auto common = translator().LoadDrpConfig(*entry(), DrpPart::Common);
        const auto channel = translator().LoadDrpConfig(*entry(), DrpPart::Channel);
        ASSERT_TRUE(common.IsEmpty() && channel.IsEmpty());
        // The count is in words, not entries: each entry takes three, for address, value and mask.
        // For type 0 the Common part has 3 Shared and 1 LPM entries, which makes 4 entries and 12
        // words.
        EXPECT_EQ(common.getValue()->getCount(), 3 * c.common);
        EXPECT_EQ(channel.getValue()->getCount(), 3 * c.channel);
        // The SDM values stand under Common in the file, so the Channel part keeps zero in both
        // slots.
        EXPECT_EQ(channel.getValue()->getSdm(0), 0);
        EXPECT_EQ(channel.getValue()->getSdm(1), 0);
    }
    // The loop ended on type 2, so type 1 is set again to bring the DFE entry back. Address 10014
    // with value 12345 becomes 0014, 2345 and mask 0, and the DFE entry 0021 follows the three
    // Shared ones, which makes 12 words.
    entry()->setEqualizationType(1);
    const std::shared_ptr<DrpConfig> common =
        translator().LoadDrpConfig(*entry(), DrpPart::Common).getValue();
    // Entries by position in file order; a repeated address stays; the low 16 bits of a wider
    // field; a missing mask is 0; the masks of the SDM values play no part, and an SDM entry
    // of another address has no slot.
    const std::vector<uint16_t> words{0x0008, 0x0001, 0xFFFF, 0x0014, 0x0000, 0xFF00,
                                      0x0014, 0x2345, 0x0000, 0x0021, 0x0003, 0x000F};
    EXPECT_EQ(common->getWords(), words);
    EXPECT_EQ(common->getSdm(0), 0);
    EXPECT_EQ(common->getSdm(1), 0x0070A3D7);
}

// A foreign root element is not an error, and it differs from a missing file: here the value is a
// configuration with a count of 0, there it is null.
TEST_F(RmDrpTest, ARootOtherThanConfigGivesEmptyConfigurations)
{
    Put("gtyup_10.0_drp.xml", DrpFile("10.0", "gtyup", Rm2KcUnitLink::kDrpFileUuid, "Settings"));
    for (DrpPart part : {DrpPart::Common, DrpPart::Channel}) {
        const auto res = translator().LoadDrpConfig(*entry(), part);
        ASSERT_TRUE(res.IsEmpty());
        EXPECT_EQ(res.getValue()->getCount(), 0);
        EXPECT_EQ(res.getValue()->getSdm(1), 0);
    }
}

TEST_F(RmDrpTest, TheOddRatesFindTheirFiles)
{
    // 6.2841796875 Gb/s is half a b/s off any whole number: either neighbour matches.
    const struct
    {
        QString rate;
        quint64 bps;
    } cases[] = {
        {"6.2841796875", 6284179687ull}, {"6.2841796875", 6284179688ull}, {"16.274410625", 16274410625ull}};
    // Files pile up over the passes, so in the last one the folder also holds the 6.2841796875
    // file and the lookup has to choose by rate.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate.toStdString());
        const QString name = QString("gtyup_%1_drp.xml").arg(c.rate);
        Put(name, DrpFile(c.rate));
        entry()->setTxLaneRate(c.bps);
        EXPECT_EQ(translator().FindDrpFile(*entry()), folder.filePath(name));
        const auto res = translator().LoadDrpConfig(*entry(), DrpPart::Common);
        EXPECT_TRUE(res.IsEmpty());
        EXPECT_NE(res.getValue(), nullptr);
    }
}

// The text is in Gb/s and the number in b/s. "10.3125" is 10312500000, so 10312500001 is refused.
// "6.2841796875" is 6284179687.5, which accepts 6284179687 but not 6284179689, 1.5 away. Ten
// decimals are allowed, while an exponent, a sign, a second point or an empty text matches
// nothing. "99999999999" would be about 1e20 b/s, more than a quint64 can hold, and must not come
// out as a match for 0.
TEST(RmDrpRateTest, RatesAreComparedExactly)
{
    const struct
    {
        const char* text;
        quint64 bps;
        bool match;
    } cases[] = {
        {"10.0", 10000000000ull, true},
        {"10", 10000000000ull, true},
        {"10.3125", 10312500000ull, true},
        {"10.3125", 10312500001ull, false},
        {"6.2841796875", 6284179687ull, true},
        {"6.2841796875", 6284179689ull, false},
        {"16.274410625", 16274410625ull, true},
        {"16.274410625", 16274410624ull, false},
        {".5", 500000000ull, true},
        {"10.0000000000", 10000000000ull, true},
        {"", 0, false},
        {"1e1", 10000000000ull, false},
        {"-1", 0, false},
        {"10.0.0", 10000000000ull, false},
        {"99999999999", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.bps));
        EXPECT_EQ(Rm2KcUnitLink::DrpRateMatches(c.text, c.bps), c.match);
    }
}

// ---- Translators ---------------------------------------------------------------------------

class RmTranslatorTest : public RmDrpTest
{
};

// One result object serves all the steps, so the single code at the end also proves that the
// earlier steps added none.
TEST_F(RmTranslatorTest, CreateWinsDeleteFollowsAndNeitherIsNothing)
{
    RmCmdCreateDeleteLink cmd;
    cmd.setUnitLinkUuid(Link());
    cmd.setCreateLink(true);
    cmd.setDeleteLink(true);
    // A creation takes its settings from a session in use, so one is connected first. No DRP file
    // has been put in the folder, and the result still stays empty.
    ASSERT_TRUE(ConnectSession().IsEmpty());
    VelRes res;
    std::unique_ptr<KComCmd> kcom = translator().ToKComCmd(cmd, &res);
    ASSERT_TRUE(kcom);
    EXPECT_EQ(kcom->getId(), kKComCmdCreateLink);
    EXPECT_TRUE(res.IsEmpty());
    kcom.reset();

    cmd.setCreateLink(false);
    kcom = translator().ToKComCmd(cmd, &res);
    ASSERT_TRUE(kcom);
    EXPECT_EQ(kcom->getId(), kKComCmdDeleteLink);
    EXPECT_EQ(static_cast<KComCmd_DeleteLink&>(*kcom).Payload().getUuid(), qint32(Link()));
    kcom.reset();

    // With neither flag set there is no command and no error, so a null return alone does not mean
    // failure.
    cmd.setDeleteLink(false);
    EXPECT_FALSE(translator().ToKComCmd(cmd, &res));
    EXPECT_TRUE(res.IsEmpty());

    // An unknown link gives a null command as well, but this time with an error in the result.
    cmd.setUnitLinkUuid(77);
    cmd.setCreateLink(true);
    EXPECT_FALSE(translator().ToKComCmd(cmd, &res));
    ASSERT_EQ(Codes(res), QList<quint32>{KsErr::ResLinkUuidNotFoundForCaptureUnitUuid});
    EXPECT_EQ(res.At(0)->getText(), QString("Link UUID not found for capture unit uuid 77."));
}

TEST_F(RmTranslatorTest, ACreationCarriesTheSessionsSettingsAndBothDrpParts)
{
    Put("gtyup_10.0_drp.xml", DrpFile("10.0"));
    ASSERT_TRUE(ConnectSession().IsEmpty());
    // The two rates differ so that a mix-up would show in the payload. The folder has no file for
    // 5 Gb/s, so finding both DRP parts also shows that the transmit rate picks the file.
    entry()->setRxLaneRate(5000000000ull);
    entry()->setEqualizationType(0);
    // The entry's own capture units are replaced by two with known numbers. The payload lists the
    // memory size first and the uuid second, so {900, 64, 0} becomes the segment {64, 900}.
    entry()->ClearCaptureUnits();
    entry()->AddCaptureUnit(new RmSessionCaptureUnit{900, 64, 0});
    entry()->AddCaptureUnit(new RmSessionCaptureUnit{901, 32, 1});
    RmCmdCreateDeleteLink cmd;
    cmd.setUnitLinkUuid(Link());
    cmd.setCreateLink(true);
    cmd.setIpType(IpType::ExtendedWidth);
    VelRes res;
    std::unique_ptr<KComCmd> kcom = translator().ToKComCmd(cmd, &res);
    ASSERT_TRUE(kcom);
    EXPECT_TRUE(res.IsEmpty());
    const CreateLink& p = static_cast<KComCmd_CreateLink&>(*kcom).Payload();
    EXPECT_EQ(p.getUuid(), qint32(Link()));
    EXPECT_EQ(p.getUnit(), 0);
    EXPECT_EQ(p.getTxRate(), 10000000000ll);
    EXPECT_EQ(p.getRxRate(), 5000000000ll);
    EXPECT_EQ(p.getChannels(), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(p.getMaxCaptureFifo(), 2);
    EXPECT_EQ(p.GetMemorySegments(), (std::vector<MemorySegment>{{64, 900}, {32, 901}}));
    EXPECT_EQ(p.getEqualisationMode(), 0) << "the payload's default 1 is overwritten";
    EXPECT_EQ(p.getIpType(), IpType::ExtendedWidth);
    EXPECT_EQ(p.getChannelGroupIndex(), 0);
    ASSERT_NE(p.getQpllDrpConfig(), nullptr);
    ASSERT_NE(p.getChannelDrpConfig(), nullptr);
    // Type 0 adds the LPM entries to the Shared ones: 3 + 1 entries make 12 words for Common, and
    // 4 + 2 make 18 for Channel.
    EXPECT_EQ(p.getQpllDrpConfig()->getCount(), 12);
    EXPECT_EQ(p.getChannelDrpConfig()->getCount(), 18);
}

TEST_F(RmTranslatorTest, AWrongUuidFailsBothPartsAndTheCommandCarriesNeither)
{
    // Type and rate are right and only the uuid is wrong. The two parts are loaded separately and
    // each reports the failure, hence the same code twice.
    Put("gtyup_10.0_drp.xml", DrpFile("10.0", "gtyup", "0"));
    ASSERT_TRUE(ConnectSession().IsEmpty());
    RmCmdCreateDeleteLink cmd;
    cmd.setUnitLinkUuid(Link());
    cmd.setCreateLink(true);
    VelRes res;
    std::unique_ptr<KComCmd> kcom = translator().ToKComCmd(cmd, &res);
    ASSERT_TRUE(kcom) << "the command is built all the same; the caller does not send it";
    EXPECT_EQ(Codes(res), (QList<quint32>{KsErr::DrpFileUuidInvalid, KsErr::DrpFileUuidInvalid}));
    const CreateLink& p = static_cast<KComCmd_CreateLink&>(*kcom).Payload();
    EXPECT_EQ(p.getQpllDrpConfig(), nullptr);
    EXPECT_EQ(p.getChannelDrpConfig(), nullptr);
}

// ConnectSession() is left out here. The command still comes back non-null, so it is the result,
// not the pointer, that tells a caller about the refusal.
TEST_F(RmTranslatorTest, ACreationWithoutASessionInUseIsRefused)
{
    RmCmdCreateDeleteLink cmd;
    cmd.setUnitLinkUuid(Link());
    cmd.setCreateLink(true);
    VelRes res;
    EXPECT_TRUE(translator().ToKComCmd(cmd, &res));
    EXPECT_EQ(Codes(res), QList<quint32>{KsErr::ResSessionUuidNotFound});
}

TEST_F(RmTranslatorTest, MemoryAllocations)
{
    RmCmdReallocateLinkMemory realloc;
    // The command is given the logical unit's uuid and the payload carries the uuid of its link,
    // so the translator makes the step from one to the other. The pairs come out ordered by their
    // first number and turned round: {7, 16} and {3, 32} become {32, 3} and {16, 7}.
    realloc.setUnitLinkUuid(LogicalUnit());
    realloc.setMemConfig({{7, 16}, {3, 32}});
    std::unique_ptr<KComCmd> kcom = Rm2KcReallocateLinkMemory(rm.get()).ToKComCmd(realloc);
    ASSERT_TRUE(kcom);
    const MemoryAllocation& link = static_cast<KComCmd_MemoryAllocation&>(*kcom).Payload();
    EXPECT_EQ(link.getType(), 1);
    EXPECT_EQ(link.getUnitIndex(), qint32(Link()));
    EXPECT_EQ(link.GetMemorySegments(), (std::vector<MemorySegment>{{32, 3}, {16, 7}}));
    // The reference named link points into this command and must not be used after the reset; the
    // same holds for whole below.
    kcom.reset();

    // For a whole unit the payload has type 0 and index 0, although the command names a link. Its
    // one segment covers the full 1024 and bears the link's uuid.
    RmCmdAllocateUnitMemory unit;
    unit.setUnitLinkUuid(Link());
    kcom = Rm2KcUnitMemory(rm.get()).ToKComCmd(unit);
    ASSERT_TRUE(kcom);
    const MemoryAllocation& whole = static_cast<KComCmd_MemoryAllocation&>(*kcom).Payload();
    EXPECT_EQ(whole.getType(), 0);
    EXPECT_EQ(whole.getUnitIndex(), 0);
    EXPECT_EQ(whole.GetMemorySegments(), (std::vector<MemorySegment>{{1024, qint32(Link())}}));
    kcom.reset();

    // A memory without segments still gives a command, with an empty segment list, instead of
    // null.
    rm->GetUnitMemory(Link())->DeleteSegments();
    kcom = Rm2KcUnitMemory(rm.get()).ToKComCmd(unit);
    ASSERT_TRUE(kcom);
    EXPECT_EQ(static_cast<KComCmd_MemoryAllocation&>(*kcom).Payload().NrOfMemorySegments(), 0u);
    kcom.reset();

    // As with reallocation, the logical unit's uuid is exchanged for the link's; a uuid that
    // belongs to no logical unit gives no command.
    RmCmdCheckIp check;
    check.setLogicalUnitUuid(LogicalUnit());
    kcom = Rm2KcCheckIp(rm.get()).ToKComCmd(check);
    ASSERT_TRUE(kcom);
    EXPECT_EQ(static_cast<KComCmd_IpInfoReq&>(*kcom).Payload().getUuid(), qint32(Link()));
    kcom.reset();
    check.setLogicalUnitUuid(4242);
    EXPECT_FALSE(Rm2KcCheckIp(rm.get()).ToKComCmd(check));
}

} // namespace
