/*
 * Models a processor's boot loader as a state machine driven by register accesses and image pages.
 * A kernel reset leads from Resetting to Loader; a disable there raises ready after a delay, and
 * after an enable pages of S-records are taken until a termination record starts Finishing, then
 * Done and Running. Time is counted in register reads and not by a clock, so a caller has to poll
 * to make progress. Injected faults can fail accesses or hold a step back. Public methods take the
 * mutex and the private helpers expect it held.
 */
#include "platform/xdma/SimBootloader.h"

#include <cstring>

namespace {

uint32_t ReadLe32At(const uint8_t* bytes)
{
    // Lowest byte first: 78 56 34 12 gives 0x12345678. Each byte is widened before its shift, so
    // the top one cannot run into a sign bit.
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

} // namespace

SimBootloader::SimBootloader(bool running, uint16_t revision)
    : state(running ? State::Running : State::Idle), revision(revision)
{
}

uint32_t SimBootloader::ReadRegister(uint32_t address, uint32_t& value)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Time advances before the value is formed, so a read already shows the step it completes. A
    // read that is made to fail counts too, and leaves value unset.
    Tick();
    if (faults.failReads.count(address)) {
        log.push_back({Access::Read, address, 0, faults.failCode});
        return faults.failCode;
    }
    switch (address) {
    case kSoftwareStatus:
        value = state == State::Running ? 1 : 0;
        break;
    case kSoftwareRevision:
        // From the loader's start until the new software runs, the revision reads 0xFFFE; during
        // the reset the old one is still shown.
        value = state == State::Loader || state == State::Finishing || state == State::Done ||
                        state == State::Failed
                    ? 0xFFFE
                    : revision;
        break;
    case kErrorCode:
        value = errorCode;
        break;
    case kBootloader:
        value = BootloaderValue();
        break;
    default:
        value = 0;
        break;
    }
    log.push_back({Access::Read, address, value, 0});
    return 0;
}

uint32_t SimBootloader::WriteRegister(uint32_t address, uint32_t value)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A write made to fail is logged but changes nothing. Unlike reads, writes do not advance
    // time.
    if (faults.failWrites.count(address)) {
        log.push_back({Access::Write, address, value, faults.failCode});
        return faults.failCode;
    }
    log.push_back({Access::Write, address, value, 0});
    if (address == kKernelReset && (value & 1)) {
        // Accepted in every state, so it is also the way out of Failed. The access log, the tick
        // count and the revision survive it.
        state = State::Resetting;
        stepTick = ticks;
        // The bootloader comes up enabled; the update disables it to make it ready.
        enabled = true;
        disabledSinceReset = false;
        ready = false;
        errorCode = 0;
        loaded = false;
        pageIndex = 0;
        dataRecords = 0;
        records.clear();
    } else if (address == kBootloader) {
        const bool enable = (value & kEnableBit) != 0;
        // Only the first disable in the Loader state starts the ready delay, which counts from
        // here. One written during Resetting clears enabled but is not remembered, so it has to be
        // repeated once the loader is up.
        if (state == State::Loader && !enable && !disabledSinceReset) {
            disabledSinceReset = true;
            stepTick = ticks;
        }
        enabled = enable;
    }
    return 0;
}

uint32_t SimBootloader::Write(const uint8_t* buffer, uint32_t length)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Failed pages use up an index too: if page 3 fails, sending it again is page 4 for failPages
    // and the log.
    const int index = pageIndex++;
    if (faults.failPages.count(index)) {
        log.push_back({Access::Page, uint32_t(index), length, faults.failCode});
        return faults.failCode;
    }
    log.push_back({Access::Page, uint32_t(index), length, 0});
    // Page errors show in the registers and not in the return value. After the first one further
    // pages are swallowed, which keeps its error code.
    if (state == State::Failed)
        return 0;
    // The length is tested first, so the header read and the scans below stay inside the buffer.
    if (length != kPageSize || ReadLe32At(buffer) != kPageHeader) {
        Fail(kErrPageHeader);
        return 0;
    }
    if (state == State::Finishing) {
        // Only padding may follow the termination record.
        for (uint32_t i = 4; i < kPageSize; ++i) {
            if (buffer[i] != 0) {
                Fail(kErrAfterEnd);
                break;
            }
        }
        return 0;
    }
    // ready needs an earlier disable, so the caller must have enabled the loader again by now. A
    // page in another state, even Running, ends in Failed.
    if (state != State::Loader || !enabled || !ready) {
        Fail(kErrNotReady);
        return 0;
    }
    TakePage(buffer + 4);
    return 0;
}

void SimBootloader::TakePage(const uint8_t* page)
{
    const uint32_t size = kPageSize - 4;
    uint32_t pos = 0;
    while (pos < size && state == State::Loader) {
        // Zero bytes before or between records are padding.
        if (page[pos] == 0) {
            ++pos;
            continue;
        }
        uint32_t end = pos;
        // Stops on the '\r' of the line end. Nothing is carried over to the next page, so a record
        // must end, line end included, in the page where it began.
        while (end + 1 < size && !(page[end] == '\r' && page[end + 1] == '\n'))
            ++end;
        if (end + 1 >= size) {
            Fail(kErrLineEnd);
            return;
        }
        SRecord record;
        const SRecord::Status status = SRecord::Parse(page + pos, end - pos, record);
        if (status == SRecord::Status::BadChecksum) {
            Fail(kErrChecksum);
            return;
        }
        if (status != SRecord::Status::Ok) {
            Fail(kErrRecord);
            return;
        }
        TakeRecord(record);
        // Skips the '\r' and '\n': a record of 10 characters at 0 has end at 10, and the next
        // starts at 12. TakeRecord may have changed the state, which then ends the loop.
        pos = end + 2;
    }
    // Whatever follows the termination record in its own page must be zero, as in later pages.
    if (state == State::Finishing) {
        for (; pos < size; ++pos) {
            if (page[pos] != 0) {
                Fail(kErrAfterEnd);
                return;
            }
        }
    }
}

void SimBootloader::TakeRecord(const SRecord& record)
{
    // Stored before it is checked, so a record that causes a failure is in the list too.
    records.push_back(record);
    switch (record.type) {
    case 1:
    case 2:
    case 3:
        ++dataRecords;
        break;
    case 5:
    case 6:
        // A count record carries the number of data records so far, in 16 bits for type 5 and 24
        // for type 6. After 65537 data records type 5 must say 1 and type 6 must say 65537.
        if (record.address != (uint32_t(dataRecords) & (record.type == 5 ? 0xFFFFu : 0xFFFFFFu)))
            Fail(kErrRecordCount);
        break;
    case 7:
    case 8:
    case 9:
        // An injected image error appears only here, once all records have been taken.
        if (faults.imageError) {
            Fail(*faults.imageError);
        } else {
            state = State::Finishing;
            stepTick = ticks;
        }
        break;
    default:
        break;
    }
}

void SimBootloader::Tick()
{
    ++ticks;
    // Counts reads since the current step began. With readyTicks at 3 and the disable at tick 10,
    // ready rises at tick 13, on the third read. At most one transition happens per tick, so a
    // delay of 0 still costs one read.
    const uint64_t elapsed = ticks - stepTick;
    switch (state) {
    case State::Resetting:
        if (!faults.resetNeverCompletes && elapsed >= uint64_t(timing.resetTicks)) {
            state = State::Loader;
            stepTick = ticks;
        }
        break;
    case State::Loader:
        if (disabledSinceReset && !ready && !faults.readyNeverRises && elapsed >= uint64_t(timing.readyTicks))
            ready = true;
        break;
    case State::Finishing:
        if (!faults.neverDone && elapsed >= uint64_t(timing.doneTicks)) {
            state = State::Done;
            stepTick = ticks;
            loaded = true;
        }
        break;
    case State::Done:
        if (!faults.softwareNeverStarts && elapsed >= uint64_t(timing.startTicks)) {
            state = State::Running;
            // The new image's revision becomes visible together with the running state.
            revision = imageRevision;
        }
        break;
    default:
        break;
    }
}

void SimBootloader::Fail(uint32_t code)
{
    state = State::Failed;
    errorCode = code;
}

uint32_t SimBootloader::BootloaderValue() const
{
    uint32_t value = enabled ? kEnableBit : 0;
    // ready itself stays set until the next reset, but is shown only while pages can be expected.
    // The done bit stays on in Running, and also beside the error bit if a later page fails.
    if (ready && (state == State::Loader || state == State::Finishing))
        value |= kReadyBit;
    if (loaded)
        value |= kDoneBit;
    if (state == State::Failed)
        value |= kErrorBit;
    return value;
}

void SimBootloader::SetImageRevision(uint16_t value)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Has no effect on the revision register until the next image starts.
    imageRevision = value;
}

void SimBootloader::SetTiming(const Timing& value)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Applies to a step already under way, since the delays are compared at each tick.
    timing = value;
}

void SimBootloader::SetFaults(const Faults& value)
{
    std::lock_guard<std::mutex> lock(mutex);
    faults = value;
}

void SimBootloader::SetErrorCode(uint32_t code)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Sets the register alone: the state and the error bit stay as they are, and the next kernel
    // reset clears it.
    errorCode = code;
}

SimBootloader::State SimBootloader::GetState() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return state;
}

std::vector<SimBootloader::Access> SimBootloader::AccessLog() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

std::vector<SRecord> SimBootloader::Records() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return records;
}

int SimBootloader::PagesReceived() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Counts every attempt since the last kernel reset, including pages that failed or were
    // ignored.
    return pageIndex;
}

uint64_t SimBootloader::Ticks() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return ticks;
}
