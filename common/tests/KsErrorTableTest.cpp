/*
 * Checks the list of error rows and the two hashes filled from it, the server's own and the one in
 * VelRes. Tests that look up texts through VelRes first call KsErrorTable::Table(), since its
 * one-time fill also fills the VelRes table; that way they do not depend on another test having
 * run before. The remaining checks walk kKsErrorRows itself and hold each row's number, text and
 * name against the division of the numbers into families.
 */
#include "common/KsErrorTable.h"

#include "base/VelRes.h"
#include "common/KsErrorCodes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

namespace {

// The size counts distinct codes that have a text. An insert under a code already present replaces
// the entry, so a row given the number of another row with a text lowers the count. Adding or
// removing a row with a text means changing 308 here.
TEST(KsErrorTable, FillsBothTablesWith308Codes)
{
    for (int i = 0; i < 3; ++i) {
        const QHash<quint32, QString>& table = KsErrorTable::Table();
        EXPECT_EQ(table.size(), 308);
    }
    EXPECT_EQ(VelRes::ErrorTable().size(), 308);
    EXPECT_EQ(VelRes::ErrorTable(), KsErrorTable::Table());

    // Filling a second time must replace the entries with equal ones, leaving the same contents as
    // a single fill.
    QHash<quint32, QString> fresh;
    KsErrorTable::Fill(fresh);
    KsErrorTable::Fill(fresh);
    EXPECT_EQ(fresh, KsErrorTable::Table());
}

// Names against the numbers and texts the error-code list gives, one or two per
// family, so that a row whose name and number disagree shows here.
TEST(KsErrorTable, NamesCarryTheirNumbersAndTexts)
{
    // Called for its side effect, the filling of the VelRes table that ErrorText is checked
    // against below; the returned hash is not needed.
    KsErrorTable::Table();
    const struct
    {
        quint32 name;
        quint32 number;
        const char* text;
    } cases[] = {
        {KsErr::NetCfgReadFailed, 0x80000001, "Failed to read network configuration file."},
        {KsErr::NetNicsFileReadFailed, 0x80000005, "File Nics.cfg could not be read."},
        {KsErr::NetNicsFileFormatInvalid, 0x80000006, "File Nics.cfg has an invalid format."},
        {KsErr::NetConnectionUuidNotFound, 0x80000011, "Network connection UUID not found."},
        {KsErr::IpMgrNoReply, 0x80001003, "Failed to communicate with IP management engine."},
        {KsErr::KarvoNameAndSerialFileCorrupted, 0x80010002,
         "Server name and serial number file is corrupted."},
        {KsErr::AcctPasswordInvalid, 0x80020008, "Password is invalid."},
        {KsErr::ResUuidFileSizeInvalid, 0x80030004,
         "UUID file has an invalid size (not a multiple of 4 bytes)."},
        {KsErr::ResUuidFileReadFailed, 0x80030005, "Failed to read UUID file."},
        {KsErr::ResUuidFileWriteFailed, 0x80030006, "Failed to write UUID file."},
        {KsErr::ResProjectFileCloseFailed, 0x80030047, "Failed to close project file."},
        {KsErr::DiskUsageOutputInvalid, 0x8003101E, "Disk usage command has an invalid output."},
        {KsErr::UsbUnhandledMsg, 0x80031084, "Unhandled USB message."},
        {KsErr::KComIbertSendFailed, 0x80031811, "Failed to send IBERT command."},
        {KsErr::KernelStartFailed, 0x80032001, "The hardware kernel failed to start."},
        {KsErr::StartupBootloaderRestartTimeout, 0x80033010, "Bootloader restart timeout."},
        {KsErr::SwImageLineStartInvalid, 0x80034003, "Invalid start of line.."},
        {KsErr::DrpFileLaneRateInvalid, 0x80035005, "DRP file has invalid lane rate."},
        {KsErr::ProbeFwPageWriteFailed, 0x80036001, "Probe firmware update : page write failed."},
        {KsErr::CcCaptureDeleteFailed, 0x80040003, "Failed to delete cpature."},
        {KsErr::RawTimingFileSizeInvalid, 0x80050008, "Invalid raw timing file size."},
        {KsErr::RawSdfWriteFailed, 0x80050009, "Failed to write sample data file."},
        {KsErr::RemoteFileMapFailed, 0x8006000A, "Failed to map remote file to memory."},
        {KsErr::BoxNoNicForAddress, 0x90000004, "The Karvo has no NIC matching the IP address."},
        {KsErr::CommNetworkError, 0x90010001, "Network communication error."},
        {KsErr::UsbDevNotFound, 0x90018001, "No USB device found."},
        {KsErr::UsbDevAccessFailed, 0x90018012, "USB access failed with an error."},
        {KsErr::CfgMemoryFileMismatch, 0x90020007, "Memory configuration file mismatch."},
        {KsErr::HwPciUnsupportedOnWindows, 0x90030003, "PCI is not supported on Windows."},
        {KsErr::MmrAccessFailed, 0x90040001, "MMR access failed."},
        {KsErr::CaptureDeleteFailed, 0x9005000D, "Failed to delete capture."},
        {KsErr::SessionInfoReadFailed, 0x90060002, "Failed read the session information from the karvo."},
        {KsErr::SysUpdateFailed, 0x90070005, "System update failed."},
        {KsErr::FolderCreateFailed, 0x90080001, "Failed to create folder."},
        {KsErr::FileStreamAbortFailed, 0x90090009, "Failed to abort file stream."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.name, c.number) << std::hex << c.number;
        // Looks up by the written number, not by the constant, so the text is checked even where
        // the constant is wrong. The comparison is exact: a changed wording in the list has to be
        // changed here too.
        EXPECT_EQ(VelRes::ErrorText(c.number), QString(c.text)) << std::hex << c.number;
    }
}

// Fill skips rows whose text is null, so their codes are missing from the table just like codes
// that were never listed, and both read the same catch-all text.
TEST(KsErrorTable, CodesWithoutATextReadTheCatchAll)
{
    KsErrorTable::Table();
    // Named because the server raises them, each with a text of its own.
    EXPECT_EQ(KsErr::UsbDevStreamPipeSetFailed, 0x9001800Bu);
    EXPECT_EQ(KsErr::AcctCallerNotConnected, 0x80020012u);
    EXPECT_EQ(KsErr::AcctNotOwnConnection, 0x80020013u);
    EXPECT_EQ(KsErr::AcctAdministratorRequired, 0x80020014u);
    std::size_t withoutText = 0;
    for (const KsErrorRow& row : kKsErrorRows) {
        if (row.text == nullptr) {
            ++withoutText;
            EXPECT_EQ(VelRes::ErrorText(row.code), QString("Unkown error.")) << row.name;
        }
    }
    // The loop above would accept a row that lost its text by mistake, since it then reads the
    // catch-all as expected; the fixed count catches that.
    EXPECT_EQ(withoutText, 4u);
    for (quint32 code : {0x80030011u, 0x80000012u, 0x9009000Au, 0xF0000001u, 0x00000000u})
        EXPECT_EQ(VelRes::ErrorText(code), QString("Unkown error.")) << std::hex << code;
}

TEST(KsErrorTable, EveryCodeHasTheFamilyShape)
{
    // Families 0x8003 and 0x9001 divide their lower half into ranges (0x101x,
    // 0x108x and 0x10Cx apart, the others by their upper byte).
    const std::set<quint32> ranges8003 = {0x000, 0x101, 0x108, 0x10C, 0x180,
                                          0x200, 0x300, 0x400, 0x500, 0x600};
    for (const KsErrorRow& row : kKsErrorRows) {
        const quint32 family = row.code >> 16;
        const quint32 low = row.code & 0xFFFF;
        // Gives the range as three hex digits. Where the upper byte is 0x10 the next digit counts
        // too: 0x101E gives 0x101 and 0x10C5 gives 0x10C. Elsewhere the last digit is set to zero:
        // 0x1811 gives 0x180 and 0x0047 gives 0x000.
        const quint32 range = low >> 8 == 0x10 ? low >> 4 : (low >> 8) << 4;
        EXPECT_TRUE((family >= 0x8000 && family <= 0x8006) || (family >= 0x9000 && family <= 0x9009))
            << row.name;
        EXPECT_NE(low, 0u) << row.name;
        if (family == 0x8003) {
            EXPECT_EQ(ranges8003.count(range), 1u) << row.name;
        } else if (family == 0x9001) {
            EXPECT_TRUE(range == 0x000 || range == 0x800) << row.name;
        }
        if (row.text != nullptr) {
            // A row without a text has to say so with a null pointer; an empty string would be
            // entered in the table as a text.
            EXPECT_NE(row.text[0], '\0') << row.name;
            // Also finds two rows that share a code but differ in text, because the later one
            // replaces the earlier in the table. Fill decodes Latin-1 and this QString constructor
            // UTF-8, which agree as long as the texts are plain ASCII.
            EXPECT_EQ(KsErrorTable::Table().value(row.code), QString(row.text)) << row.name;
        }
    }
}

// Every name opens with the prefix of its number's family or range (the table at the head of
// the list), so that a name given a number of another family shows here, whichever row it is.
TEST(KsErrorTable, EveryNameOpensWithThePrefixOfItsNumbersFamily)
{
    const struct
    {
        // Both ends belong to the range. The ranges do not overlap, so at most one prefix fits a
        // code and their order is free. Some are narrower than the shape test above: 0x8003101F
        // would pass there but belongs to no family here.
        quint32 first, last;
        const char* prefix;
    } families[] = {
        {0x80000000, 0x800000FF, "Net"},       {0x80001000, 0x800010FF, "IpMgr"},
        {0x80010000, 0x8001FFFF, "Karvo"},     {0x80020000, 0x8002FFFF, "Acct"},
        {0x80030000, 0x800300FF, "Res"},       {0x80031010, 0x8003101C, "Pci"},
        {0x8003101D, 0x8003101E, "DiskUsage"}, {0x80031080, 0x8003108F, "Usb"},
        {0x800310C0, 0x800310CF, "RegAccess"}, {0x80031800, 0x800318FF, "KCom"},
        {0x80032000, 0x800320FF, "Kernel"},    {0x80033000, 0x800330FF, "Startup"},
        {0x80034000, 0x800340FF, "SwImage"},   {0x80035000, 0x800350FF, "Drp"},
        {0x80036000, 0x800360FF, "ProbeFw"},   {0x80040000, 0x8004FFFF, "Cc"},
        {0x80050000, 0x8005FFFF, "Raw"},       {0x80060000, 0x8006FFFF, "Remote"},
        {0x90000000, 0x9000FFFF, "Box"},       {0x90010000, 0x900100FF, "Comm"},
        {0x90018000, 0x900180FF, "UsbDev"},    {0x90020000, 0x9002FFFF, "Cfg"},
        {0x90030000, 0x9003FFFF, "Hw"},        {0x90040000, 0x9004FFFF, "Mmr"},
        {0x90050000, 0x9005FFFF, "Capture"},   {0x90060000, 0x9006FFFF, "Session"},
        {0x90070000, 0x9007FFFF, "SysUpdate"}, {0x90080000, 0x9008FFFF, "Folder"},
        {0x90090000, 0x9009FFFF, "File"},
    };
    for (const KsErrorRow& row : kKsErrorRows) {
        const char* prefix = nullptr;
        for (const auto& family : families) {
            if (row.code >= family.first && row.code <= family.last)
                prefix = family.prefix;
        }
        // Has to end the test instead of just noting the failure, because strlen below must not be
        // given a null pointer.
        ASSERT_NE(prefix, nullptr) << row.name << " has a number of no family";
        const std::string name = row.name;
        // The character after the prefix has to be a capital: under Res, ResUuidFileReadFailed
        // passes with its U, while a name starting with Restart would fail on the t. The length is
        // tested before that character is read, and the cast keeps a negative char out of isupper.
        const std::size_t length = std::strlen(prefix);
        // The prefix is a word of its own: Usb + Devices..., not Usb + Dev... of UsbDev.
        EXPECT_TRUE(name.compare(0, length, prefix) == 0 && name.size() > length &&
                    std::isupper(static_cast<unsigned char>(name[length])))
            << row.name << " (0x" << std::hex << row.code << ") does not open with " << prefix;
    }
}

// Holds the form of the message: the table's text, then the code in lower-case hex with its 0x in
// brackets. The expected text comes from ErrorText, so a new wording in the list does not break
// this test.
TEST(KsErrorTable, AddErrorUsesTheTableText)
{
    KsErrorTable::Table();
    VelRes res;
    res.AddError(KsErr::ResSessionUuidInUse);
    // Stops here when no error was added, so that At(0) is not called on an empty result.
    ASSERT_EQ(res.Count(), 1);
    EXPECT_EQ(res.At(0)->getText(), VelRes::ErrorText(0x8003000A) + " (ERROR : 0x8003000a)");
}

} // namespace
