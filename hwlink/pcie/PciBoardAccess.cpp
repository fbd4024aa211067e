/*
 * Reads board registers, once or until a condition holds, and turns read codes into result
 * entries. The revision reads accept a null driver because ReadFpgaRegister checks for it before
 * the call. Waits and StopWaits share one pause object, which is how another thread cuts a wait
 * short.
 */
#include "hwlink/pcie/PciBoardAccess.h"

#include "common/KsErrorCodes.h"

#include <QElapsedTimer>

quint32 PciBoardAccess::WaitRegister(const RegisterWait& wait, quint32& value)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const quint32 code = ReadRegister(wait.address, value);
        if (code != 0)
            return code;
        if ((value & wait.failBits) != 0 || (value & wait.mask) == wait.expected)
            return 0;
        // The limit is tested after the pause, without another read: with a limit of 100 and a
        // pause of 30, reads fall near 0, 30, 60 and 90, and value is the one from 90.
        if (!Pause(wait.pauseMs) || clock.elapsed() > wait.timeLimitMs)
            return 0;
    }
}

bool PciBoardAccess::Pause(int ms)
{
    return pause.Wait(std::chrono::milliseconds(qMax(0, ms)));
}

void PciBoardAccess::StopWaits()
{
    pause.Stop();
}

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
