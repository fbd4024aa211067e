/*
 * Reads revision registers through a board's driver and turns a missing driver or a failed read
 * into an error in the result. The two public revision readers share one template, which takes the
 * register address and the decoding from the revision type.
 */
#include "hwlink/PciBoardAccess.h"

#include "server/KsErrorCodes.h"

void AddNoBoardError(VelRes& result)
{
    result.AddEntry(KsErr::HwPcieDriverStartFailed, "No PCIe board answers for this slot.");
}

void ReadFpgaRegister(PciBoardAccess* driver, VelRes& result, quint32 address, quint32& value)
{
    if (!driver) {
        AddNoBoardError(result);
        return;
    }
    result.AddError(driver->ReadRegister(address, value));
}

namespace {

template <typename Revision> VelResV<Revision> ReadRevision(PciBoardAccess* driver)
{
    VelResV<Revision> result;
    quint32 value = 0;
    ReadFpgaRegister(driver, result, Revision::kRegister, value);
    // After a failed read the result stays without a value, so the initial 0 is not decoded as a
    // revision.
    if (!result.HasError())
        result.setValue(Revision::FromRegister(value));
    return result;
}

} // namespace

VelResV<HwRevision> ReadHwRevision(PciBoardAccess* driver)
{
    return ReadRevision<HwRevision>(driver);
}

VelResV<EmbSwRevision> ReadEmbSwRevision(PciBoardAccess* driver)
{
    return ReadRevision<EmbSwRevision>(driver);
}
