/*
 * Computes sample contents from the time t and a list of signals, with no state that changes
 * between calls. Sample builds one row bit by bit and serves Bit and AppendBytes, while FillRows
 * produces the same bytes for many rows, signal by signal, with word-wide writes. Both paths OR
 * the signals together, so overlapping signals mix, and both keep bits from nrProbes_ up at zero.
 * A change to one path's values has to be made in the other too.
 */
#include "platform/probe/SimPattern.h"

#include <algorithm>
#include <cstring>

SimPattern::SimPattern(uint32_t nrProbes, std::vector<SimSignal> probeSignals)
    : nrProbes_(nrProbes), signals_(std::move(probeSignals))
{
}

std::vector<SimSignal> SimPattern::DefaultSignals(uint32_t nrProbes, uint64_t seed)
{
    // For 20 probes this gives the counter on bits 0-7, the walking one on 8-11 and a random
    // signal 8 bits wide from bit 12.
    std::vector<SimSignal> s;
    if (nrProbes > 0)
        s.push_back({0, std::min<uint32_t>(nrProbes, 8), SimSignal::kCounter, 0});
    if (nrProbes > 8)
        s.push_back({8, std::min<uint32_t>(nrProbes - 8, 4), SimSignal::kWalkingOne, 0});
    if (nrProbes > 12)
        s.push_back({12, nrProbes - 12, SimSignal::kRandom, seed});
    return s;
}

uint64_t SimPattern::Mix(uint64_t seed, uint64_t t)
{
    // Adding 1 to t keeps seed 0 at time 0 from mixing a plain 0, which would come out as 0. The
    // arithmetic wraps modulo 2^64 on purpose.
    uint64_t z = seed + (t + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t SimPattern::SignalValue(const SimSignal& s, uint64_t t) const
{
    // Shifting a 64-bit value by 64 is undefined, so full width takes its mask from the other
    // branch.
    const uint64_t mask = s.width >= 64 ? ~uint64_t(0) : (uint64_t(1) << s.width) - 1;
    switch (s.kind) {
    case SimSignal::kCounter:
        return (t + s.seed) & mask;
    case SimSignal::kWalkingOne:
        // Width 0 returns before the modulo could divide by zero, and the limit of 64 keeps the
        // shift in range.
        return s.width == 0 ? 0 : uint64_t(1) << ((t + s.seed) % std::min<uint32_t>(s.width, 64));
    case SimSignal::kRandom:
        return Mix(s.seed, t) & mask;
    }
    return 0;
}

bool SimPattern::Bit(uint64_t t, uint32_t bit) const
{
    return bit < nrProbes_ && ((Sample(t)[bit / 16] >> (bit % 16)) & 1);
}

std::vector<uint16_t> SimPattern::Sample(uint64_t t) const
{
    std::vector<uint16_t> words(Words(), 0);
    for (const SimSignal& s : signals_) {
        const uint64_t v = SignalValue(s, t);
        for (uint32_t i = 0; i < s.width && i < 64; ++i) {
            const uint32_t bit = s.offset + i;
            if (bit < nrProbes_ && ((v >> i) & 1))
                words[bit / 16] = static_cast<uint16_t>(words[bit / 16] | (1u << (bit % 16)));
        }
    }
    return words;
}

void SimPattern::AppendBytes(uint64_t t, std::vector<uint8_t>& out) const
{
    for (uint16_t w : Sample(t)) {
        out.push_back(static_cast<uint8_t>(w & 0xFF));
        out.push_back(static_cast<uint8_t>(w >> 8));
    }
}

namespace {

// row[bit offset ..] |= v, within the row's bytes.
inline void OrBits(uint8_t* row, std::size_t rowBytes, uint32_t offset, uint64_t v)
{
    // For offset 12 and v 0xABC, at is 1 and shift is 4, so low is 0xABC0: 0xC0 goes into byte 1
    // and 0xAB into byte 2.
    const std::size_t at = offset / 8;
    const uint32_t shift = offset % 8;
    const uint64_t low = v << shift;
    // Holds the bits that the left shift pushed out of low. A shift of 0 needs its own case, since
    // v >> 64 is undefined.
    const uint8_t high = shift ? uint8_t(v >> (64 - shift)) : 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The word-wide path needs eight bytes left in the row, and a little-endian host so that the
    // word's bytes land in row order; memcpy copes with any alignment. Otherwise the loop below
    // writes byte by byte and stops at the row's end.
    if (at + 8 <= rowBytes) {
        uint64_t word;
        std::memcpy(&word, row + at, 8);
        word |= low;
        std::memcpy(row + at, &word, 8);
        if (high && at + 8 < rowBytes)
            row[at + 8] = uint8_t(row[at + 8] | high);
        return;
    }
#endif
    for (std::size_t i = 0; i < 8 && at + i < rowBytes; ++i)
        row[at + i] = uint8_t(row[at + i] | uint8_t(low >> (8 * i)));
    if (high && at + 8 < rowBytes)
        row[at + 8] = uint8_t(row[at + 8] | high);
}

} // namespace

void SimPattern::FillRows(uint64_t t0, uint64_t rows, uint8_t* out) const
{
    const std::size_t rowBytes = std::size_t(Words()) * 2;
    std::memset(out, 0, std::size_t(rows) * rowBytes);
    for (const SimSignal& s : signals_) {
        // Leaves out signals with nothing to show, and keeps period from being 0 in the modulo
        // below.
        if (s.offset >= nrProbes_ || s.width == 0)
            continue;
        const uint64_t mask = s.width >= 64 ? ~uint64_t(0) : (uint64_t(1) << s.width) - 1;
        const uint32_t period = std::min<uint32_t>(s.width, 64);
        // The walking one's position, stepped rather than divided row by row.
        uint32_t position = uint32_t((t0 + s.seed) % period);
        uint8_t* row = out;
        for (uint64_t r = 0; r < rows; ++r, row += rowBytes) {
            uint64_t v;
            if (s.kind == SimSignal::kCounter) {
                v = (t0 + r + s.seed) & mask;
            } else if (s.kind == SimSignal::kWalkingOne) {
                v = uint64_t(1) << position;
                position = position + 1 == period ? 0 : position + 1;
            } else {
                v = Mix(s.seed, t0 + r) & mask;
            }
            OrBits(row, rowBytes, s.offset, v);
        }
    }
    // Bits at and above nrProbes_ read 0.
    if (nrProbes_ % 16 == 0)
        return;
    // OrBits stops at the row's end, not at nrProbes_, so a signal that is too wide can spill into
    // the padding. For 20 probes a row has 4 bytes: lastByte is 2, lastMask is 0x0F, and byte 3 is
    // cleared whole.
    const std::size_t lastByte = (nrProbes_ - 1) / 8;
    const uint8_t lastMask = uint8_t((1u << (nrProbes_ % 8 ? nrProbes_ % 8 : 8)) - 1);
    for (uint64_t r = 0; r < rows; ++r) {
        uint8_t* row = out + std::size_t(r) * rowBytes;
        row[lastByte] &= lastMask;
        for (std::size_t b = lastByte + 1; b < rowBytes; ++b)
            row[b] = 0;
    }
}
