/*
 * Checks the status-code table from two sides: the raw row array that Entries returns, and a table
 * object's answers to Find and Lookup. The first test counts rows per severity and per family, so
 * adding, removing or regrading a row fails here until the totals are updated with it. The others
 * fix the text and severity given for a code, the number behind each sampled constant, and the one
 * family that must stay empty. Tests build their own table and share no state, so their order
 * doesn't matter.
 */
#include "probesw/core/StatusCodeTable.h"

#include <gtest/gtest.h>

#include <map>

TEST(StatusCodeTable, HoldsEveryCodeOnceWithTheSeverityMix)
{
    StatusCodeTable table;
    std::size_t count = 0;
    const StatusCodeEntry* entries = StatusCodeTable::Entries(count);
    EXPECT_EQ(count, 195u);
    EXPECT_EQ(table.Size(), 195u); // no duplicate codes

    std::map<StatusSeverity, int> bySeverity;
    std::map<uint32_t, int> byFamily;
    for (std::size_t i = 0; i < count; ++i) {
        ++bySeverity[entries[i].severity];
        // The upper 16 bits of a code are its family and the lower 16 its number within it:
        // 0xF0010010 >> 16 is 0xF001, entry 0x0010.
        ++byFamily[entries[i].code >> 16];
        const uint32_t family = entries[i].code >> 16;
        // Texts in these families must open with a tag such as "<LINK>:: ". Family 0xFFFF lies
        // outside the range because its one row, the unexpected error, has plain text without a
        // tag.
        if (family >= 0xF001 && family <= 0xF01E) {
            const std::string text = entries[i].text;
            // An empty text fails here too, since index 0 of an empty std::string reads as a null
            // character. ASSERT ends the test at the first row without a tag.
            ASSERT_EQ(text[0], '<') << std::hex << entries[i].code;
            EXPECT_NE(text.find(">:: "), std::string::npos) << std::hex << entries[i].code;
        }
    }
    // The four counts add up to the full table, 6 + 31 + 125 + 33 = 195, so no row can have
    // severity None.
    EXPECT_EQ(bySeverity[StatusSeverity::Info], 6);
    EXPECT_EQ(bySeverity[StatusSeverity::Warning], 31);
    EXPECT_EQ(bySeverity[StatusSeverity::Error], 125);
    EXPECT_EQ(bySeverity[StatusSeverity::Critical], 33);

    const std::map<uint32_t, int> expectedFamilies = {
        {0xF001, 32}, {0xF002, 3}, {0xF003, 6},  {0xF004, 4},  {0xF005, 12}, {0xF006, 3},
        {0xF007, 8},  {0xF008, 7}, {0xF009, 8},  {0xF00A, 4},  {0xF00B, 14}, {0xF00C, 5},
        {0xF00D, 2},  {0xF00E, 5}, {0xF00F, 4},  {0xF010, 15}, {0xF011, 19}, {0xF012, 1},
        {0xF014, 1},  {0xF015, 1}, {0xF016, 1},  {0xF017, 2},  {0xF018, 5},  {0xF019, 6},
        {0xF01A, 1},  {0xF01B, 1}, {0xF01C, 16}, {0xF01D, 5},  {0xF01E, 3},  {0xFFFF, 1}};
    // Comparing whole maps also catches a family that isn't listed, such as a stray row in 0xF013.
    // Family 0xF000 is absent as well: the free-text code 0xF0000001 has no row of its own.
    EXPECT_EQ(byFamily, expectedFamilies);
}

TEST(StatusCodeTable, LookupCombinesTableTextAndDetail)
{
    struct Case
    {
        uint32_t code;
        std::string detail;
        StatusSeverity severity;
        std::string text;
    };
    // The cases cover three paths. A code with a row gives the table text, plus the detail in
    // parentheses if there is one: "x" becomes " (x)". The free-text code gives the detail alone
    // as the text, even when it is empty. A code without a row, here 0xF0070007, gives a fixed
    // text with severity Error and loses its detail.
    const Case cases[] = {
        {ProbeStatus::LinkSynchronisedAndEnabled, "", StatusSeverity::Info,
         "<LINK>:: Link synchronised and enabled."},
        {ProbeStatus::LinkSynchronisedAndEnabled, "x", StatusSeverity::Info,
         "<LINK>:: Link synchronised and enabled. (x)"},
        {ProbeStatus::FreeTextInfo, "free text", StatusSeverity::Info, "free text"},
        {ProbeStatus::FreeTextInfo, "", StatusSeverity::Info, ""},
        {0xF0070007, "", StatusSeverity::Error, "Unknown error code received."},
        {0xF0070007, "detail is dropped", StatusSeverity::Error, "Unknown error code received."},
        {ProbeStatus::UnexpectedError, "", StatusSeverity::Error, "Unexpected error condition encountered."},
        {ProbeStatus::PlatformMmrAccessFailed, "", StatusSeverity::Critical,
         "<PLATFORM>:: Access to memory mapped register failed."},
        {ProbeStatus::QpllNotLocked, "", StatusSeverity::Warning,
         "<QPLL>:: QPLL not locked. QPLL has been configured but does not lock defore end of locking time "
         "period."},
        {ProbeStatus::FlashPageDiscontinuity, "a", StatusSeverity::Error,
         "<FLASH>:: Page discontiuity detected. Some data may be lost. (a)"},
    };
    StatusCodeTable table;
    for (const auto& c : cases) {
        // No case expects None, so a Lookup that left the severity unwritten would fail on each of
        // them.
        StatusSeverity severity = StatusSeverity::None;
        std::string text;
        table.Lookup(c.code, c.detail, severity, text);
        EXPECT_EQ(severity, c.severity) << std::hex << c.code;
        EXPECT_EQ(text, c.text) << std::hex << c.code;
    }
}

// Names against the numbers the status-code list gives, at least one per tag,
// so that a row whose name and number disagree shows here.
TEST(StatusCodeTable, NamesCarryTheirNumbers)
{
    // The numbers are written out as literals because the lookup cases reach most rows through the
    // constants. A constant that had taken another row's number would show there only if its row
    // happened to be one of those cases.
    const struct
    {
        uint32_t name;
        uint32_t number;
    } cases[] = {
        {ProbeStatus::LinkMaxLinksReached, 0xF0010000},
        {ProbeStatus::LinkSynchronisedAndEnabled, 0xF0010010},
        {ProbeStatus::LinkChannelGroupSelected, 0xF0010021},
        {ProbeStatus::QuadChannelNotFound, 0xF0020002},
        {ProbeStatus::QpllSdmDataTimeout, 0xF0030006},
        {ProbeStatus::PlatformTimerEventMissing, 0xF0040003},
        {ProbeStatus::RxChDecoderError, 0xF005000A},
        {ProbeStatus::TxChUsrClkOutOfTolerance, 0xF005000B},
        {ProbeStatus::MonitorClockStopped, 0xF0060001},
        {ProbeStatus::PlatformMmrAccessFailed, 0xF0070001},
        {ProbeStatus::PlatformUuidCountMismatch, 0xF0070008},
        {ProbeStatus::PlatformMboxCorrupted, 0xF0080005},
        {ProbeStatus::HmboxSendRetriesExhausted, 0xF0090002},
        {ProbeStatus::ImboxUnknownMsgType, 0xF00A0003},
        {ProbeStatus::IpAccessRxOverflow, 0xF00B000B},
        {ProbeStatus::HwIdRomNoData, 0xF00C0002},
        {ProbeStatus::HwIdRomLengthMismatch, 0xF00C0005},
        {ProbeStatus::MmrReadUnknownAddress, 0xF00D0002},
        {ProbeStatus::EventHdlrCablePlugged, 0xF00E0002},
        {ProbeStatus::EventHdlrSourceUnidentified, 0xF00F0004},
        {ProbeStatus::MemWCtlDoneNotStarted, 0xF0100006},
        {ProbeStatus::MemRCtlClusterPointOutOfRange, 0xF010000F},
        {ProbeStatus::CaptureIpClockNotToggling, 0xF0110002},
        {ProbeStatus::CaptureLinkDown, 0xF0110003},
        {ProbeStatus::CaptureUuidNotFound, 0xF0110006},
        {ProbeStatus::CaptureStateUndefined, 0xF011000E},
        {ProbeStatus::SysInfoUnitIndexOutOfRange, 0xF0120001},
        {ProbeStatus::UnitNoLinkHandler, 0xF0140001},
        {ProbeStatus::LnkHdlrAlignTimeout, 0xF0150001},
        {ProbeStatus::IpRomUnavailable, 0xF0160001},
        {ProbeStatus::Mem2DmaFifoOverflow, 0xF0170001},
        {ProbeStatus::PrbsCheckerAlreadyStopped, 0xF0180003},
        {ProbeStatus::EyeScanAlreadyRunning, 0xF0190005},
        {ProbeStatus::H2cDispUnknownInterpreter, 0xF01A0000},
        {ProbeStatus::ChGrpChannelNotFound, 0xF01B0000},
        {ProbeStatus::FlashReadbackMismatch, 0xF01C000D},
        {ProbeStatus::InterpUnknownIndex, 0xF01D0004},
        {ProbeStatus::FeaturesRevisionMismatch, 0xF01E0002},
        {ProbeStatus::UnexpectedError, 0xFFFF0000},
        {ProbeStatus::FreeTextInfo, 0xF0000001},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.name, c.number) << std::hex << c.number;
}

TEST(StatusCodeTable, FamilyF013DoesNotExist)
{
    StatusCodeTable table;
    // The loop probes 0xF0130000 to 0xF013001F. That is 32 codes, as many as the largest family,
    // 0xF001, has rows.
    for (uint32_t low = 0; low < 0x20; ++low)
        EXPECT_EQ(table.Find(0xF0130000 | low), nullptr);
    // Guards the loop above against passing for the wrong reason: a Find that returned null for
    // everything would fail here.
    EXPECT_NE(table.Find(ProbeStatus::CaptureUnknownIpType), nullptr);
}
