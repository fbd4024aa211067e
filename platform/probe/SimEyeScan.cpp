/*
 * Simulates eye-scan measurements with a formula for the error count. Control fixes a
 * measurement's result at its start, and Read hands it out while status reads count down to the
 * end. State is kept per channel, but the settings and the count of used centre errors are shared
 * by all channels.
 */
#include "platform/probe/SimEyeScan.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr uint16_t kEnable = 0x0100;
constexpr unsigned kControlShift = 10;
constexpr uint16_t kStateCounting = 1;
constexpr uint16_t kStateEnd = 2;
constexpr uint16_t kCentreErrorCount = 5;

unsigned ControlField(uint16_t reg)
{
    return (reg >> kControlShift) & 0x3F;
}

} // namespace

SimEyeScan::Point SimEyeScan::Decode(uint16_t horizontal, uint16_t vertical)
{
    Point p;
    // Sign-extends the 11-bit offset: a field of 0x7FF becomes 2047 - 2048 = -1.
    int x = (horizontal >> 4) & 0x7FF;
    if (x & 0x400)
        x -= 0x800;
    p.x = x;
    const int magnitude = (vertical >> 2) & 0x7F;
    // The vertical offset is sign and magnitude instead: 0x0414 gives -5.
    p.y = (vertical & 0x0400) ? -magnitude : magnitude;
    p.pass = (vertical & 0x0200) != 0;
    return p;
}

uint16_t SimEyeScan::ErrorsAt(int x, int y) const
{
    const long ex = std::max(0, std::abs(x) - knobs_.halfWidth);
    const long ey = std::max(0, std::abs(y) - knobs_.halfHeight);
    // With the default limits, the point (18, 70) lies 2 and 6 outside and gives 4096 + 768 = 4864
    // errors.
    return static_cast<uint16_t>(std::min(65535L, 2048 * ex + 128 * ey));
}

void SimEyeScan::Control(uint8_t unit, uint8_t quad, uint8_t lane, uint16_t old, uint16_t next,
                         uint16_t horizontal, uint16_t vertical)
{
    Channel& ch = channels_[Key{unit, quad, lane}];
    if (ControlField(next) == 0) {
        ch.running = false;
        ch.done = false;
        return;
    }
    // Only a change to 1 starts a measurement, so rewriting 1 does not restart it, nor does
    // setting the enable bit while the field already holds 1.
    if (ControlField(next) != 1 || ControlField(old) == 1 || !(next & kEnable))
        return;
    ch.last = Decode(horizontal, vertical);
    ch.errors = ErrorsAt(ch.last.x, ch.last.y);
    if (ch.last.x == 0 && ch.last.y == 0 && centreErrorsUsed_ < knobs_.centreErrors) {
        ++centreErrorsUsed_;
        ch.errors = kCentreErrorCount;
    }
    ch.samples = knobs_.samples;
    ch.running = true;
    ch.done = false;
    // Zero polls left means the measurement keeps counting and does not end. The comparison uses
    // the number of earlier measurements, so it must precede the increment.
    ch.pollsLeft = ch.measurements < knobs_.ending ? knobs_.donePolls : 0;
    ++ch.measurements;
}

uint16_t SimEyeScan::Read(uint8_t unit, uint8_t quad, uint8_t lane, uint16_t address)
{
    Channel& ch = channels_[Key{unit, quad, lane}];
    switch (address) {
    case kErrorCount:
        return ch.errors;
    case kSampleCount:
        return ch.samples;
    default:
        break;
    }
    if (!ch.running)
        return 0;
    // With donePolls at 3, the status reads give 2, 2 and then 5; reading the error or sample
    // count does not advance this.
    if (!ch.done && ch.pollsLeft > 0 && --ch.pollsLeft == 0)
        ch.done = true;
    return ch.done ? static_cast<uint16_t>(0x0001 | (kStateEnd << 1))
                   : static_cast<uint16_t>(kStateCounting << 1);
}

uint32_t SimEyeScan::Measurements(uint8_t unit, uint8_t quad, uint8_t lane) const
{
    // Uses find so that asking about an unused channel does not create it.
    auto it = channels_.find(Key{unit, quad, lane});
    return it == channels_.end() ? 0 : it->second.measurements;
}

SimEyeScan::Point SimEyeScan::LastPoint(uint8_t unit, uint8_t quad, uint8_t lane) const
{
    auto it = channels_.find(Key{unit, quad, lane});
    return it == channels_.end() ? Point{} : it->second.last;
}
