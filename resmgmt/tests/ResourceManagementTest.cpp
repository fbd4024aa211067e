/*
 * Tests resource management with two logical units: repeated loading must not multiply link
 * contexts, and lookups must report unknown keys in their own ways. The expected values cover the
 * returned codes and also what a failed lookup does to its output argument.
 */
#include "RmLinkTestSupport.h"

#include "common/KsErrorCodes.h"
#include "resmgmt/RmFsm.h"
#include "resmgmt/RmFsmIpLink.h"
#include "resmgmt/RmLogicLink.h"
#include "resmgmt/RmLogicUnit.h"
#include "resmgmt/RmLogicalUnits.h"

#include <gtest/gtest.h>

namespace {

class ResourceManagementTest : public RmLinkFixture
{
protected:
    void SetUp() override
    {
        // Two sub-units: two logical units, each bound to a link of its own.
        probes.shapes = {{11, 1024, 2, 0x001}, {12, 1024, 2, 0x002}};
        // The shapes are filled in first, so that the base set-up finds both sub-units.
        RmLinkFixture::SetUp();
    }
};

TEST_F(ResourceManagementTest, LoadingTwiceLeavesOneContextPerLogicalUnit)
{
    Load();
    // If the second load added contexts instead of replacing or reusing them, the count would be 4
    // rather than 2.
    Load();
    const int units = rm->getLogicalUnits()->getCount();
    ASSERT_EQ(units, 2);
    EXPECT_EQ(rm->getFsm()->getIpLink()->getContextCount(), units);
    for (int i = 0; i < units; ++i) {
        ASSERT_TRUE(Context(i)) << i;
        EXPECT_EQ(StateName(i), "RfilIdle");
    }
    EXPECT_EQ(probes.inits, 2);
}

TEST_F(ResourceManagementTest, LinkLookupsOfCaptureUnits)
{
    Load();
    const RmLogicUnit* unit = rm->getLogicalUnits()->getAt(0);
    const QMap<quint32, quint32>& mapped = unit->getLogicLink()->getCaptureUnits();
    // firstKey and lastKey below need a map that is not empty.
    ASSERT_FALSE(mapped.isEmpty());

    // An arbitrary marker: finding it again after a failed lookup proves that the output was not
    // written.
    quint32 out = 1234;
    VelRes res = rm->GetLinkUuid(LogicalUnit(), mapped.firstKey(), out);
    EXPECT_TRUE(res.IsEmpty()) << res.ToString().toStdString();
    EXPECT_EQ(out, Link());

    // An unknown logical unit stops before the link is looked for: that would clear out.
    out = 1234;
    VelRes unknown = rm->GetLinkUuid(999999, 0, out);
    EXPECT_EQ(Codes(unknown), QList<quint32>{KsErr::ResCaptureUnitUuidNotFound});
    EXPECT_EQ(unknown.At(0)->getText(),
              QString("Capture unit UUID not found for logical unit UUID 999999 and capture unit index 0."));
    EXPECT_EQ(out, 1234u);

    // The map is sorted by key, so one past the last key is not in it.
    const quint32 unmapped = mapped.lastKey() + 1;
    VelRes unmappedRes = rm->GetLinkUuid(LogicalUnit(), unmapped, out);
    EXPECT_EQ(Codes(unmappedRes), QList<quint32>{KsErr::ResCaptureUnitIndexAllocated});
    EXPECT_EQ(out, 1234u);

    // Unlike GetLinkUuid above, this lookup clears its output when it fails.
    VelRes noLink = rm->GetLinkUuidOfCaptureUnit(999999, out);
    EXPECT_EQ(Codes(noLink), QList<quint32>{KsErr::ResCaptureUnitUuidNotFound});
    EXPECT_EQ(out, 0u);

    EXPECT_EQ(rm->GetHwSubUnitIndex(Link(1)), 1);
    EXPECT_EQ(rm->GetHwSubUnitIndex(999999), -1);
    // An index equal to the count is the first one out of range.
    EXPECT_EQ(rm->GetHwUnit(rm->GetHwUnitCount()), nullptr);
    EXPECT_EQ(rm->GetSessionAt(rm->GetSessionCount()), nullptr);
}

} // namespace
