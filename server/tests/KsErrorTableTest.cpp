/*
 * Checks the mapping from error codes to texts: its size, sample lookups, the shape of its keys
 * and the text an error entry takes from it. Each test calls KsErrorTable::Table() before it looks
 * anything up, because that call also fills the table VelRes reads, so a test works when run
 * alone.
 */
#include "server/KsErrorTable.h"

#include "base/VelRes.h"

#include <gtest/gtest.h>

namespace {

TEST(KsErrorTable, FillsBothTablesWith295Codes)
{
    // Repeated calls must neither add entries nor lose any.
    for (int i = 0; i < 3; ++i) {
        const QHash<quint32, QString>& table = KsErrorTable::Table();
        EXPECT_EQ(table.size(), 295);
    }
    EXPECT_EQ(VelRes::ErrorTable().size(), 295);
    EXPECT_EQ(VelRes::ErrorTable(), KsErrorTable::Table());

    // The second Fill meets a hash that already holds its codes and may only overwrite them.
    QHash<quint32, QString> fresh;
    KsErrorTable::Fill(fresh);
    KsErrorTable::Fill(fresh);
    EXPECT_EQ(fresh, KsErrorTable::Table());
}

TEST(KsErrorTable, TextsOfKnownAndMissingCodes)
{
    // Called for its effect on VelRes; the returned reference is not needed.
    KsErrorTable::Table();
    const struct
    {
        quint32 code;
        const char* text;
    } cases[] = {
        {0x80000001, "Failed to read network configuration file."},
        {0x80000005, "File Nics.cfg could not be read."},
        {0x80000006, "File Nics.cfg has an invalid format."},
        {0x80030004, "UUID file has an invalid size (not a multiple of 4 bytes)."},
        {0x80030005, "Failed to read UUID file."},
        {0x80030006, "Failed to write UUID file."},
        {0x8006000A, "Failed to map remote file to memory."},
        {0x90010001, "Network communication error."},
        {0x90030003, "PCI is not supported on Windows."},
        {0x90090009, "Failed to abort file stream."},
        {0x80030011, "Unkown error."},
        {0x9001800B, "Unkown error."},
        {0x00000000, "Unkown error."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VelRes::ErrorText(c.code), QString(c.text)) << std::hex << c.code;
    }
}

TEST(KsErrorTable, EveryCodeHasTheFamilyShape)
{
    const QHash<quint32, QString>& table = KsErrorTable::Table();
    for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
        // For 0x8003000A the family is 0x8003 and the low half 0x000A. The low half may not be
        // zero, so code 0 can't have an entry.
        const quint32 family = it.key() >> 16;
        EXPECT_TRUE((family >= 0x8000 && family <= 0x8006) || (family >= 0x9000 && family <= 0x9009))
            << std::hex << it.key();
        EXPECT_NE(it.key() & 0xFFFF, 0u) << std::hex << it.key();
        EXPECT_FALSE(it.value().isEmpty());
    }
}

TEST(KsErrorTable, AddErrorUsesTheTableText)
{
    KsErrorTable::Table();
    VelRes res;
    res.AddError(0x8003000A);
    ASSERT_EQ(res.Count(), 1);
    // The suffix prints the code in lower-case hex.
    EXPECT_EQ(res.At(0)->getText(), VelRes::ErrorText(0x8003000A) + " (ERROR : 0x8003000a)");
}

} // namespace
