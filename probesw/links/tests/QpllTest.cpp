/*
 * Checks the QPLL parameter search, the encoding of its dividers and the bring-up sequence.
 * Search() picks dividers for an RX rate, a TX rate and a reference clock; SetParam() hands such a
 * result to the object, and BuildDividerWrites(), WriteDividers() and Configure() work from it.
 * The arithmetic runs with null register and DRP pointers, whereas the bring-up tests use a
 * simulated transceiver and compare its write log. Configure() writes either the computed dividers
 * or a given register list, releases the reset and polls for lock, and IsConfigured() tells
 * whether all of it succeeded.
 */
#include "probesw/links/Qpll.h"
#include "kcom/DrpConfig.h"
#include "probesw/links/tests/XcvrRig.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kRef156 = 1562500000; // 156.25 MHz in 0.1 Hz

std::unique_ptr<QpllParam> Param(uint8_t qpll, uint8_t n, uint8_t m, uint8_t r, uint32_t clkOut = 1031250000)
{
    auto p = std::make_unique<QpllParam>();
    p->qpllIndex = qpll;
    p->fbDiv = n;
    p->refClkDiv = m;
    p->rateFactor = r;
    p->clkOut = clkOut;
    p->valid = true;
    return p;
}

} // namespace

TEST(QpllSearch, Table)
{
    struct Case
    {
        const char* name;
        uint32_t rx, tx, ref;
        uint32_t code; // 0: a parameter is expected
        uint8_t qpll, rateFactor, rxDiv, txDiv, n, m;
        bool fractional;
        uint32_t sdm;
    };
    // Rates are in units of 10 bit/s and clocks in 0.1 Hz. At 156.25 MHz, N = 66 gives 10312.5
    // MHz, the 10.3125 rate. TX at half the RX rate shares that clock through a divider of 4
    // instead of 2, but 10 against 10.3125 is no power-of-two ratio and has its own error code.
    // From 50 MHz, N would have to be about 206, above the limit of 160 checked below.
    const Case cases[] = {
        {"10.3125 integer", 1031250000, 1031250000, kRef156, 0, 0, 1, 2, 2, 66, 1, false, 0},
        {"9.6 on QPLL1", 960000000, 960000000, kRef156, 0, 1, 1, 2, 2, 62, 1, true, 16625679},
        {"15.0 exact after the raise", 1500000000, 1500000000, kRef156, 0, 0, 1, 2, 2, 96, 1, true, 16777216},
        {"RX 10.3125 TX 5.15625", 1031250000, 515625000, kRef156, 0, 0, 1, 2, 4, 66, 1, false, 0},
        // 6.4 ppm off: within the tolerance, taken as an integer N.
        {"integer within tolerance", 1031250000, 1031250000, 1562510000, 0, 0, 1, 2, 2, 66, 1, false, 0},
        {"RX 10 TX 10.3125", 1000000000, 1031250000, kRef156, 0xF0030002, 0, 0, 0, 0, 0, 0, false, 0},
        {"rate 0", 0, 0, kRef156, 0xF0030000, 0, 0, 0, 0, 0, 0, false, 0},
        // 50 MHz: no reference divider from 1 to 4 reaches the VCO.
        {"no reference divider", 1031250000, 1031250000, 500000000, 0xF0030001, 0, 0, 0, 0, 0, 0, false, 0},
        {"no reference clock", 1031250000, 1031250000, 0, 0xF0030001, 0, 0, 0, 0, 0, 0, false, 0},
    };
    Qpll qpll(nullptr, nullptr, QpllLimits{});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = qpll.Search(c.rx, c.tx, c.ref);
        // A failed search gives a null result and exactly one critical message, so the loop must
        // move on before the result is dereferenced.
        if (c.code != 0) {
            EXPECT_EQ(result.getValue(), nullptr);
            ASSERT_EQ(result.MsgCount(), 1u);
            EXPECT_EQ(result.Msg(0).code, c.code);
            EXPECT_EQ(result.Msg(0).severity, StatusSeverity::Critical);
            continue;
        }
        ASSERT_NE(result.getValue(), nullptr);
        EXPECT_EQ(result.MsgCount(), 0u);
        const QpllParam& p = *result.getValue();
        EXPECT_TRUE(p.valid);
        EXPECT_EQ(p.qpllIndex, c.qpll);
        EXPECT_EQ(p.rateFactor, c.rateFactor);
        EXPECT_EQ(p.rxOutDiv, c.rxDiv);
        EXPECT_EQ(p.txOutDiv, c.txDiv);
        EXPECT_EQ(p.fbDiv, c.n);
        EXPECT_EQ(p.refClkDiv, c.m);
        EXPECT_EQ(p.fractional, c.fractional);
        EXPECT_EQ(p.sdmData, c.sdm);
        // For 10.3125 this is 1031250000 * 2 * 1 / 2 / 1 = 1031250000. The TX side of the
        // mixed-rate case arrives at the same clock: 515625000 * 4 / 2.
        EXPECT_EQ(p.clkOut, uint32_t(uint64_t(c.rx) * c.rxDiv * c.rateFactor / 2 / c.rateFactor));
        EXPECT_GE(p.fbDiv, 16);
        EXPECT_LE(p.fbDiv, 160);
    }
}

TEST(QpllSearch, LineRatesOnlyOnceConfigured)
{
    Qpll qpll(nullptr, nullptr, QpllLimits{});
    // Stale entries show that the list is emptied even when there is nothing to report.
    std::vector<uint32_t> rates{1, 2};
    qpll.GetLineRates(rates);
    EXPECT_TRUE(rates.empty());
    qpll.SetParam(Param(0, 66, 1, 1));
    qpll.GetLineRates(rates);
    EXPECT_TRUE(rates.empty());
    qpll.SetConfigured(true);
    qpll.GetLineRates(rates);
    // Twice clkOut divided by 1, 2, 4, 8, 16 and 32: 2 * 1031250000 = 2062500000 at the top,
    // 64453125 at the bottom.
    EXPECT_EQ(rates,
              (std::vector<uint32_t>{2062500000, 1031250000, 515625000, 257812500, 128906250, 64453125}));
}

TEST(QpllDividers, AttributeTableAndDividerValues)
{
    Qpll qpll(nullptr, nullptr, QpllLimits{});
    EXPECT_EQ(qpll.Attributes().size(), 79u);
    EXPECT_EQ(qpll.SdmScale(), 16777216u);

    struct Case
    {
        uint8_t qpll, n, m, r;
        int32_t address[3];
        int16_t value[3];
        uint16_t mask[3];
    };
    // QPLL1 uses the QPLL0 addresses plus 0x80. The first value is 1 for rate factor 1 and 0 for
    // rate factor 2. The second is N - 2, so 66 becomes 64. The third is a code for M, not M
    // itself: 1 gives 16, 3 gives 1 and 4 gives 2. Values are still unshifted here; the shift of 7
    // checked below moves the third under its mask 0x0F80.
    for (const Case& c : {Case{0, 66, 1, 1, {0x0E, 0x14, 0x18}, {1, 64, 16}, {0x0001, 0x00FF, 0x0F80}},
                          Case{1, 80, 3, 2, {0x8E, 0x94, 0x98}, {0, 78, 1}, {0x0001, 0x00FF, 0x0F80}},
                          Case{0, 40, 4, 1, {0x0E, 0x14, 0x18}, {1, 38, 2}, {0x0001, 0x00FF, 0x0F80}}}) {
        qpll.SetParam(Param(c.qpll, c.n, c.m, c.r));
        std::vector<DrpAttr> writes;
        qpll.BuildDividerWrites(writes);
        ASSERT_EQ(writes.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(writes[i].address, c.address[i]) << i;
            EXPECT_EQ(writes[i].value, c.value[i]) << i;
            EXPECT_EQ(static_cast<uint16_t>(writes[i].mask), c.mask[i]) << i;
        }
        EXPECT_EQ(writes[2].shift, 7);
    }
}

TEST(QpllDividers, ThreeWritesInOneMarkedBatch)
{
    XcvrRig rig;
    rig.drp.SetSelectors(0, 0, 0);
    Qpll qpll(&rig.regs, &rig.drp, QpllLimits{});
    qpll.SetParam(Param(0, 66, 1, 1));
    EXPECT_EQ(qpll.WriteDividers(), 0);

    const auto log = rig.DrpLog();
    ASSERT_EQ(log.size(), 3u);
    const uint16_t address[] = {0x000E, 0x0014, 0x0018};
    // Here the values are as written to the DRP, after shifting: 16 << 7 is 0x0800.
    const uint16_t value[] = {0x0001, 0x0040, 0x0800};
    const uint16_t mask[] = {0x0001, 0x00FF, 0x0F80};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(log[i].write);
        EXPECT_EQ(log[i].address, address[i]);
        EXPECT_EQ(log[i].value, value[i]);
        EXPECT_EQ(log[i].mask, mask[i]);
        // The first and last marks bracket the batch, so a middle write carries neither.
        EXPECT_EQ(log[i].first, i == 0);
        EXPECT_EQ(log[i].last, i == 2);
        EXPECT_FALSE(log[i].dropped);
    }
    rig.probe.WithXcvr([](SimXcvr& x) {
        EXPECT_EQ(x.DrpValue(0, 0, 0, 0x0018), 0x0800);
        EXPECT_EQ(x.DrpValue(0, 0, 0, 0x0014), 0x0040);
    });
}

class QpllConfigure : public ::testing::Test
{
protected:
    QpllConfigure() : qpll(&rig.regs, &rig.drp, QpllLimits{})
    {
        rig.drp.SetSelectors(0, 0, 0);
        rig.SelectChannel(0);
        qpll.SetParam(Param(0, 66, 1, 1));
        // Drops the writes made by the setup above, so the tests can count exactly what
        // Configure() does.
        rig.probe.ClearLog();
    }
    void LockAfter(int polls)
    {
        rig.probe.WithXcvr([&](SimXcvr& x) { x.SetQpllLockPolls(0, 0, 0, polls); });
    }

    XcvrRig rig;
    Qpll qpll;
};

TEST_F(QpllConfigure, LocksAtTheFifthPollWithoutMessage)
{
    LockAfter(5);
    auto result = qpll.Configure(nullptr);
    EXPECT_TRUE(result.getValue());
    EXPECT_EQ(result.MsgCount(), 0u);
    EXPECT_TRUE(qpll.IsConfigured());
    // Polling stops at the read that reports lock; it does not run on to kLockPolls.
    EXPECT_EQ(rig.UnitReads(0x1F), 5u);
    // Reset held, then released; no SDM data without a register list.
    const auto control = rig.UnitWrites(0x1E);
    ASSERT_EQ(control.size(), 2u);
    EXPECT_EQ(control[0].value & control[0].mask, 0x0004);
    EXPECT_EQ(control[0].mask, 0x0004);
    EXPECT_EQ(control[1].value & control[1].mask, 0x0000);
    EXPECT_EQ(rig.UnitWrites(0x28).size(), 0u);
    // Without a register list the three divider writes are used.
    EXPECT_EQ(rig.DrpLog().size(), 3u);
}

TEST_F(QpllConfigure, NeverLockingFailsAfterItsPolls)
{
    // 0 makes the simulated QPLL never report lock.
    LockAfter(0);
    auto result = qpll.Configure(nullptr);
    EXPECT_FALSE(result.getValue());
    ASSERT_EQ(result.MsgCount(), 1u);
    EXPECT_EQ(result.Msg(0).code, 0xF0030004u);
    EXPECT_EQ(result.Msg(0).severity, StatusSeverity::Critical);
    EXPECT_EQ(rig.UnitReads(0x1F), size_t(Qpll::kLockPolls));
    EXPECT_FALSE(qpll.IsConfigured());
}

TEST_F(QpllConfigure, RegisterListIsOneBatchAndBothFractionsAreWritten)
{
    DrpConfig config;
    config.setCount(1);
    // Three words per register: address, value, mask. The count is in registers, not in words.
    config.setWords({0x0014, 0x0040, 0x00FF});
    config.setSdm(0, 0x123456);
    config.setSdm(1, 0x70A3D7);
    auto result = qpll.Configure(&config);
    EXPECT_TRUE(result.getValue());
    EXPECT_EQ(result.MsgCount(), 0u);
    EXPECT_TRUE(qpll.IsConfigured());

    const auto log = rig.DrpLog();
    // The list replaces the computed dividers, so the log holds one write instead of three, and
    // that single write is both first and last of its batch.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].first);
    EXPECT_TRUE(log[0].last);
    rig.probe.WithXcvr([](SimXcvr& x) {
        EXPECT_EQ(x.SdmData(0, 0, 0), 0x123456u);
        EXPECT_EQ(x.SdmData(0, 0, 1), 0x70A3D7u);
    });
    // 0x29 carries the QPLL index in bit 15 and the high byte under 0x80FF.
    const auto high = rig.UnitWrites(0x29);
    ASSERT_EQ(high.size(), 2u);
    // High byte 0x70 of 0x70A3D7 with the index bit 0x8000 for QPLL1.
    EXPECT_EQ(high[1].value, 0x8070);
    EXPECT_EQ(high[1].mask, 0x80FF);
}

TEST_F(QpllConfigure, SdmWithoutAcknowledgeFailsAlthoughLocked)
{
    rig.probe.WithXcvr([](SimXcvr& x) { x.SetSdmAck(0, 0, false); });
    DrpConfig config;
    config.setCount(2);
    config.setWords({0x0014, 0x0040, 0x00FF, 0x0018, 0x0800, 0x0F80});
    // Fraction 0 is left unset but is still written, as the text of the first message shows.
    config.setSdm(1, 0x70A3D7);
    auto result = qpll.Configure(&config);
    // The value is true because lock was reached; the failure shows in the messages and in
    // IsConfigured() staying false.
    EXPECT_TRUE(result.getValue());
    ASSERT_EQ(result.MsgCount(), 3u);
    EXPECT_EQ(result.Msg(0).code, 0xF0030006u);
    EXPECT_EQ(result.Msg(0).text, "SDMxDATA=0x00000000 - QPLL0");
    EXPECT_EQ(result.Msg(1).code, 0xF0030006u);
    EXPECT_EQ(result.Msg(1).text, "SDMxDATA=0x0070a3d7 - QPLL1");
    EXPECT_EQ(result.Msg(2).code, 0xF0030004u);
    EXPECT_FALSE(qpll.IsConfigured());
    // A missing acknowledge on QPLL0 does not end the sequence: both fractions use up their full
    // number of polls.
    EXPECT_EQ(rig.UnitReads(0x29), size_t(2 * Qpll::kSdmPolls));
    const auto log = rig.DrpLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].first && !log[0].last);
    EXPECT_TRUE(!log[1].first && log[1].last);
}
