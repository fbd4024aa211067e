#include "platform/probe/SimPattern.h"

#include <algorithm>
#include <cstring>

SimPattern::SimPattern(uint32_t nrProbes, std::vector<SimSignal> probeSignals)
    : nrProbes_(nrProbes), signals_(std::move(probeSignals))
{
}

std::vector<SimSignal> SimPattern::DefaultSignals(uint32_t nrProbes, uint64_t seed)
{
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
    uint64_t z = seed + (t + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t SimPattern::SignalValue(const SimSignal& s, uint64_t t) const
{
    const uint64_t mask = s.width >= 64 ? ~uint64_t(0) : (uint64_t(1) << s.width) - 1;
    switch (s.kind) {
    case SimSignal::kCounter:
        return (t + s.seed) & mask;
    case SimSignal::kWalkingOne:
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

void SimPattern::FillRows(uint64_t t0, uint64_t rows, uint8_t* out) const
{
    const uint32_t words = Words();
    const std::size_t rowBytes = std::size_t(words) * 2;
    std::memset(out, 0, std::size_t(rows) * rowBytes);
    if (words == 0)
        return;
    // Bits at and above nrProbes_ in the last word read 0.
    const uint16_t lastMask = nrProbes_ % 16 ? uint16_t((1u << (nrProbes_ % 16)) - 1) : uint16_t(0xFFFF);
    for (uint64_t r = 0; r < rows; ++r) {
        uint8_t* row = out + std::size_t(r) * rowBytes;
        for (const SimSignal& s : signals_) {
            uint64_t v = SignalValue(s, t0 + r);
            uint32_t bit = s.offset;
            // v holds no bits at or above min(width, 64): OR it in 16-bit pieces.
            while (v != 0 && bit / 16 < words) {
                const uint32_t shift = bit % 16;
                const uint32_t take = 16 - shift;
                uint8_t* word = row + (bit / 16) * 2;
                const uint16_t piece = uint16_t((v << shift) & 0xFFFF);
                word[0] = uint8_t(word[0] | (piece & 0xFF));
                word[1] = uint8_t(word[1] | (piece >> 8));
                v = take >= 64 ? 0 : v >> take;
                bit += take;
            }
        }
        uint8_t* last = row + (words - 1) * 2;
        last[0] = uint8_t(last[0] & (lastMask & 0xFF));
        last[1] = uint8_t(last[1] & (lastMask >> 8));
    }
}
