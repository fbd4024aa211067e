/*
 * Pins down the result type that carries messages and a status flag, and its variants with a value
 * or with a uuid and sequence number. A result has no message list until something is added, and
 * reading it in that state must still work. The ways of merging results differ in one point that
 * callers depend on: Append and AppendMsgs take over the other side's status flag,
 * AppendIfCritical leaves it alone. Copies own their messages, so changing one never shows in the
 * other.
 */
#include "probesw/core/ProbeStatus.h"
#include "probesw/core/VelResMsg.h"
#include "probesw/core/VelResVStd.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(VelResStd, FreshResultHasNoListAndStatusOne)
{
    VelResStd r;
    EXPECT_FALSE(r.HasList());
    EXPECT_EQ(r.MsgCount(), 0u);
    EXPECT_FALSE(r.HasCritical());
    EXPECT_EQ(r.getStatus(), 1);
    EXPECT_EQ(r.LastMsg(), nullptr);
}

TEST(VelResStd, CodeZeroIsIgnoredButTextAlwaysAppends)
{
    VelResStd r;
    // Code 0 means no message here, so even a critical one is dropped and no list is created.
    // AddText stores code 0 itself and still appends; its last argument lands in flag2.
    r.AddMsg(0, "ignored", StatusSeverity::Critical);
    EXPECT_FALSE(r.HasList());
    r.AddText("plain", StatusSeverity::Critical, 7);
    ASSERT_EQ(r.MsgCount(), 1u);
    EXPECT_EQ(r.LastMsg()->code, 0u);
    EXPECT_EQ(r.LastMsg()->flag1, 0);
    EXPECT_EQ(r.LastMsg()->flag2, 7);
}

TEST(VelResStd, CriticalOnlyFromSeverityFour)
{
    VelResStd r;
    r.AddMsg(ProbeStatus::LinkMaxLinksReached, "", StatusSeverity::Error);
    EXPECT_FALSE(r.HasCritical());
    r.AddMsg(ProbeStatus::PlatformMmrAccessFailed, "x", StatusSeverity::Critical, 1, 2);
    EXPECT_TRUE(r.HasCritical());
    EXPECT_EQ(r.LastMsg()->flag1, 1);
    EXPECT_EQ(r.LastMsg()->flag2, 2);
}

TEST(VelResStd, AppendTakesStatusFlagEvenWithoutMessages)
{
    VelResStd r;
    VelResStd empty;
    empty.setStatus(0);
    // Nothing is copied and no list is created, but the status drops from the initial 1 to 0.
    r.Append(empty);
    EXPECT_EQ(r.getStatus(), 0);
    EXPECT_FALSE(r.HasList());

    VelResStd two;
    two.AddMsg(1, "a", StatusSeverity::Warning);
    two.AddMsg(2, "b", StatusSeverity::Warning);
    r.Append(two);
    // Appending twice copies twice, giving codes 1, 2, 1, 2, so index 2 holds code 1 again. The
    // status returns to 1 because that is the flag of the appended result.
    r.Append(two);
    ASSERT_EQ(r.MsgCount(), 4u);
    EXPECT_EQ(r.Msg(2).code, 1u);
    EXPECT_EQ(r.getStatus(), 1);
}

TEST(VelResStd, AppendIfCriticalCopiesAllOrNothingAndKeepsFlag)
{
    VelResStd r;
    VelResStd minor;
    minor.AddMsg(1, "", StatusSeverity::Error);
    minor.setStatus(0);
    // An Error is not enough, so neither the message nor the status 0 comes across.
    r.AppendIfCritical(minor);
    EXPECT_EQ(r.MsgCount(), 0u);
    EXPECT_EQ(r.getStatus(), 1);

    minor.AddMsg(2, "", StatusSeverity::Critical);
    // One critical message brings all of them along, the earlier Error included, while the status
    // stays 1 although the source holds 0.
    r.AppendIfCritical(minor);
    EXPECT_EQ(r.MsgCount(), 2u);
    EXPECT_EQ(r.getStatus(), 1);
}

TEST(VelResStd, CopiesAreDeepAndIndependent)
{
    VelResStd a;
    a.AddMsg(1, "one", StatusSeverity::Info);
    a.AddMsg(2, "two", StatusSeverity::Warning);
    a.AddMsg(3, "three", StatusSeverity::Error);
    VelResStd b(a);
    b.ClearMsgs();
    // Clearing returns the copy to having no list at all, not to an empty one.
    EXPECT_FALSE(b.HasList());
    ASSERT_EQ(a.MsgCount(), 3u);
    EXPECT_EQ(a.Msg(1).text, "two");

    VelResStd c;
    c = a;
    c.AddMsgCopy(a.Msg(0));
    EXPECT_EQ(c.MsgCount(), 4u);
    EXPECT_EQ(a.MsgCount(), 3u);

    VelResStd none;
    VelResStd copyOfNone(none);
    EXPECT_FALSE(copyOfNone.HasList());
    EXPECT_THROW(none.Msg(0), std::out_of_range) << "no list is no message, not a null dereference";
    EXPECT_THROW(a.Msg(3), std::out_of_range);
}

TEST(VelResVStd, TakeCopiesValueAndMessages)
{
    VelResVStd<int> a(5);
    VelResVStd<int> b(9);
    b.AddMsg(ProbeStatus::HwIdRomNoData, "Null ROM length.", StatusSeverity::Critical);
    // The value is replaced, 5 by 9, and the messages come with it; the source of a failed read
    // thus stays known.
    a.Take(b);
    EXPECT_EQ(a.getValue(), 9);
    EXPECT_TRUE(a.HasCritical());
    VelResVStd<int> copy(a);
    EXPECT_EQ(copy.getValue(), 9);
    EXPECT_EQ(copy.MsgCount(), 1u);
}

TEST(VelResMsg, AppendMsgsKeepsUuidAndSeqNr)
{
    VelResMsg m(17, 42);
    VelResStd r;
    r.AddMsg(ProbeStatus::CaptureUuidNotFound, "d", StatusSeverity::Error);
    r.setStatus(0);
    // The plain result has no uuid or sequence number to offer, so only its messages and status 0
    // move over.
    m.AppendMsgs(r);
    EXPECT_EQ(m.getUuid(), 17);
    EXPECT_EQ(m.getSeqNr(), 42);
    EXPECT_EQ(m.MsgCount(), 1u);
    EXPECT_EQ(m.getStatus(), 0);
}
