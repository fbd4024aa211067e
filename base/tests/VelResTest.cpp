/*
 * Checks a result type that collects coded entries and boils them down to a success flag, one text
 * and one log type. Entries come in through AddError, which looks up a code's text in a shared
 * table, or ready-made through Append, AppendErrors and assignment. ToString joins them line by
 * line, can mark them as reported, and works out the message type and the dialog flag. A template
 * variant carries a value beside the entries. Since the table is shared, tests that need rows fill
 * it only for their own scope.
 */
#include "base/VelRes.h"

#include <gtest/gtest.h>

namespace {

// Fills the code table for the length of one test and empties it afterwards,
// so that tests of the empty table stay independent of order.
class FilledTable
{
public:
    // The assignment replaces the whole table, and the destructor clears it instead of restoring
    // earlier rows, so two of these must not overlap.
    explicit FilledTable(const QHash<quint32, QString>& rows) { VelRes::ErrorTable() = rows; }
    ~FilledTable() { VelRes::ErrorTable().clear(); }
};

VelResEntry Entry(quint32 code, const QString& text, int severity, bool dialog = false)
{
    return VelResEntry(code, text, severity, false, dialog);
}

TEST(VelRes, EmptyResultIsSuccessAndAllocatesNothing)
{
    VelRes res;
    EXPECT_FALSE(res.HasError());
    EXPECT_TRUE(res.IsEmpty());
    EXPECT_EQ(res.LastError(), nullptr);
    // Code 0 adds no entry, so a status can be passed in without testing it first.
    res.AddError(0);
    EXPECT_TRUE(res.IsEmpty());
    EXPECT_FALSE(res.HasError());
}

TEST(VelRes, AddErrorTexts)
{
    FilledTable table(
        {{0x80030004, "UUID file has an invalid size (not a multiple of 4 bytes)."}, {0x8003000A, "Tenth."}});
    // The text found, or the default one, is followed by the code as eight lower-case hex digits:
    // 0x8003000A ends in 0x8003000a, and 0x1 in 0x00000001.
    struct Case
    {
        quint32 code;
        const char* text;
    } cases[] = {
        {0x80030004, "UUID file has an invalid size (not a multiple of 4 bytes). (ERROR : 0x80030004)"},
        {0x80030011, "Unkown error. (ERROR : 0x80030011)"},
        {0x8003000A, "Tenth. (ERROR : 0x8003000a)"},
        {0x1, "Unkown error. (ERROR : 0x00000001)"},
    };
    for (const Case& c : cases) {
        VelRes res;
        res.AddError(c.code);
        ASSERT_EQ(res.Count(), 1);
        const VelResEntry* e = res.At(0);
        EXPECT_EQ(e->getText(), QString(c.text)) << std::hex << c.code;
        EXPECT_EQ(e->getCode(), c.code);
        EXPECT_EQ(e->getSeverity(), VelResEntry::Error);
        EXPECT_FALSE(e->getReported());
        EXPECT_FALSE(e->getShowDialog());
        EXPECT_TRUE(res.HasError());
    }
}

TEST(VelRes, EmptyTableGivesDefaultText)
{
    VelRes res;
    res.AddError(0x80000005);
    EXPECT_TRUE(res.At(0)->getText().startsWith("Unkown error."));
    EXPECT_EQ(VelRes::ErrorText(0x80000005), QString("Unkown error."));
}

TEST(VelRes, HasErrorBySeverity)
{
    // Severity 3 still counts as success; failure begins at 4.
    const struct
    {
        int severity;
        bool error;
    } cases[] = {{0, false}, {1, false}, {2, false}, {3, false}, {4, true}, {5, true}};
    for (const auto& c : cases) {
        VelRes res;
        res.Append(Entry(1, "x", c.severity));
        EXPECT_EQ(res.HasError(), c.error) << c.severity;
    }
}

TEST(VelRes, AppendErrorsSkipsWarningOnlyResults)
{
    VelRes warnings;
    warnings.Append(Entry(1, "w", VelResEntry::Warning));
    VelRes target;
    target.AppendErrors(warnings);
    EXPECT_TRUE(target.IsEmpty());

    VelRes mixed;
    mixed.Append(Entry(2, "w", VelResEntry::Warning));
    mixed.Append(Entry(3, "e", VelResEntry::Error));
    // One error is enough to bring everything across, the warning before it included; without one,
    // nothing is taken.
    target.AppendErrors(mixed);
    ASSERT_EQ(target.Count(), 2);
    EXPECT_EQ(target.At(0)->getText(), QString("w"));
}

TEST(VelRes, CopiesAreDeepAndAssignmentAppends)
{
    VelRes a;
    a.Append(Entry(1, "one", VelResEntry::Error));
    VelRes b(a);
    b.At(0)->setReported(true);
    EXPECT_FALSE(a.At(0)->getReported());

    VelRes c;
    c.Append(Entry(2, "two", VelResEntry::Warning));
    // Assignment adds to what is there: c's own entry stays at 0 and a's lands at 1. Assigning c
    // to itself changes nothing, while appending c to itself doubles 2 entries to 4, so Append
    // must not chase its own growing count.
    c = a;
    ASSERT_EQ(c.Count(), 2);
    EXPECT_EQ(c.At(1)->getText(), QString("one"));
    c = c;
    EXPECT_EQ(c.Count(), 2);

    c.Append(c);
    EXPECT_EQ(c.Count(), 4);
    c.Clear();
    EXPECT_TRUE(c.IsEmpty());
    EXPECT_FALSE(c.HasError());
}

TEST(VelRes, LastErrorSkipsUncodedEntries)
{
    VelRes res;
    res.Append(Entry(7, "seven", VelResEntry::Warning));
    res.Append(Entry(9, "nine", VelResEntry::Error));
    res.Append(Entry(0, "no code", VelResEntry::Error));
    ASSERT_NE(res.LastError(), nullptr);
    // The search favours the latest entry but passes over code 0, so codes 7, 9, 0 give 9. With
    // only uncoded entries it gives null, even when one of them is an error.
    EXPECT_EQ(res.LastError()->getCode(), 9u);

    VelRes uncoded;
    uncoded.Append(Entry(0, "x", VelResEntry::Error));
    EXPECT_EQ(uncoded.LastError(), nullptr);
}

TEST(VelRes, ToMessageTypeTable)
{
    // Numbers outside 1 to 5 fall back to Info, as 0 does.
    const struct
    {
        int severity;
        VelLog::MessageType type;
    } cases[] = {{0, VelLog::Info},  {1, VelLog::Debug},         {2, VelLog::Info}, {3, VelLog::Warning},
                 {4, VelLog::Error}, {5, VelLog::CriticalError}, {6, VelLog::Info}, {-1, VelLog::Info}};
    for (const auto& c : cases) {
        EXPECT_EQ(VelRes::ToMessageType(c.severity), c.type) << c.severity;
    }
}

TEST(VelResToString, FoldsRepeatedCodesAndKeepsUncodedEntries)
{
    struct Case
    {
        const char* name;
        QList<VelResEntry> entries;
        const char* text;
        VelLog::MessageType type;
    };
    // A repeated code folds into its first entry even with others between, so A B A prints two
    // lines and "a again" is dropped. Code 0 is exempt from folding. The type follows the gravest
    // entry, not the last: 5 then 3 gives CriticalError.
    const QList<Case> cases = {
        {"A B A", {Entry(1, "a", 4), Entry(2, "b", 4), Entry(1, "a again", 4)}, "a\nb", VelLog::Error},
        {"uncoded entries are all printed",
         {Entry(0, "first", 3), Entry(0, "second", 4), Entry(5, "five", 3), Entry(0, "third", 3)},
         "first\nsecond\nfive\nthird",
         VelLog::Error},
        {"critical beats warning", {Entry(1, "c", 5), Entry(2, "w", 3)}, "c\nw", VelLog::CriticalError},
        {"logging is info", {Entry(1, "l", 2)}, "l", VelLog::Info},
        {"empty", {}, "", VelLog::Info},
    };
    for (const Case& c : cases) {
        VelRes res;
        for (const VelResEntry& e : c.entries) {
            res.Append(e);
        }
        QString text;
        // No case expects Broadcast, so a ToString that left the type unwritten would show, even
        // for the empty result.
        VelLog::MessageType type = VelLog::Broadcast;
        EXPECT_EQ(res.ToString(text, false, &type), QString(c.text)) << c.name;
        EXPECT_EQ(text, QString(c.text)) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
}

TEST(VelResToString, MarkingPrintsEachEntryOnce)
{
    VelRes res;
    res.Append(Entry(1, "a", 4));
    res.Append(Entry(2, "b", 3));
    res.Append(Entry(1, "a again", 4));
    QString text;
    VelLog::MessageType type;
    res.ToString(text, true, &type);
    EXPECT_EQ(text, QString("a\nb"));
    EXPECT_TRUE(res.At(0)->getReported());
    EXPECT_TRUE(res.At(1)->getReported());
    // The folded duplicate is not marked, and it stays folded later on.
    EXPECT_FALSE(res.At(2)->getReported());
    // Now a and b are already reported and the third entry still repeats code 1, so nothing prints
    // and the type drops to Info.
    res.ToString(text, true, &type);
    EXPECT_EQ(text, QString());
    EXPECT_EQ(type, VelLog::Info);

    VelRes unmarked;
    unmarked.Append(Entry(1, "a", 4));
    // Without marking, the entries stay unreported and the next call prints the same text again.
    unmarked.ToString(text, false);
    EXPECT_EQ(unmarked.ToString(false), QString("a"));
}

TEST(VelResToString, ShowDialogIsAndedWithPrintedFlags)
{
    // One printed entry asking for a dialog is enough, but only if the caller's value was true:
    // entry a is false throughout, yet b's true keeps a true input true.
    const struct
    {
        bool in;
        bool entryDialog;
        bool out;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const auto& c : cases) {
        VelRes res;
        res.Append(Entry(1, "a", 4, false));
        res.Append(Entry(2, "b", 4, c.entryDialog));
        bool dialog = c.in;
        res.ToString(false, nullptr, &dialog);
        EXPECT_EQ(dialog, c.out);
    }
    VelRes nothing;
    bool dialog = true;
    nothing.ToString(false, nullptr, &dialog);
    // With nothing printed there is no flag to find, so even a true input comes back false.
    EXPECT_FALSE(dialog);
}

TEST(VelResV, CarriesValueAndEntries)
{
    VelResV<quint32> none;
    EXPECT_EQ(none.getValue(), 0u);
    VelResV<int*> ptr;
    EXPECT_EQ(ptr.getValue(), nullptr);

    VelResV<quint32> a;
    a.setValue(42);
    a.AddError(0x80030005);
    VelResV<quint32> copy(a);
    EXPECT_EQ(copy.getValue(), 42u);
    EXPECT_EQ(copy.Count(), 1);

    VelResV<quint32> target;
    target.setValue(7);
    target.Append(VelResEntry(0, "mine", VelResEntry::Warning));
    // The value is replaced, 7 by 42, while the entries are appended: 1 + 1 = 2.
    target = a;
    EXPECT_EQ(target.getValue(), 42u);
    ASSERT_EQ(target.Count(), 2);
    EXPECT_EQ(target.At(0)->getText(), QString("mine"));

    VelRes plain;
    plain.AddError(0x80030006);
    // A plain result has no value to give, so 42 stays and only the entries grow, to 3.
    target = plain;
    EXPECT_EQ(target.getValue(), 42u);
    EXPECT_EQ(target.Count(), 3);
}

} // namespace
