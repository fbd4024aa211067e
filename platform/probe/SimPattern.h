#pragma once

#include <cstdint>
#include <vector>

// What the target design's probed signals carry, sample by sample: a pure
// function of the sample's time t (samples since the capture unit was
// started, from 0), so a test can predict every captured sample. Each signal
// covers the probe bits offset .. offset + width - 1 and is one of:
//   counter      (t + seed) mod 2^width
//   walking one  1 << ((t + seed) mod width)
//   random       the low width bits of mix(seed, t), where mix is the
//                SplitMix64 finaliser applied to seed + (t + 1) * 0x9E3779B97F4A7C15
// Probe bits no signal covers read 0. A signal's bits beyond 64 read 0.
struct SimSignal
{
    enum Kind : uint8_t
    {
        kCounter,
        kWalkingOne,
        kRandom,
    };
    uint32_t offset = 0;
    uint32_t width = 0;
    Kind kind = kCounter;
    uint64_t seed = 0;
};

class SimPattern
{
public:
    SimPattern() = default;
    SimPattern(uint32_t nrProbes, std::vector<SimSignal> probeSignals);

    // For n probes: a counter on bits 0..7, a walking one on bits 8..11 and a
    // random bus (seeded with `seed`) on the bits from 12 up; fewer probes
    // cut the list short.
    static std::vector<SimSignal> DefaultSignals(uint32_t nrProbes, uint64_t seed);
    static uint64_t Mix(uint64_t seed, uint64_t t);

    uint32_t NrProbes() const { return nrProbes_; }
    // 16-bit words per sample.
    uint32_t Words() const { return (nrProbes_ + 15) / 16; }
    bool Bit(uint64_t t, uint32_t bit) const;
    // The sample as its words, word 0 holding probe bits 0..15.
    std::vector<uint16_t> Sample(uint64_t t) const;
    // The sample's bytes as the memory holds them: its words, little-endian.
    void AppendBytes(uint64_t t, std::vector<uint8_t>& out) const;
    // The samples t0 .. t0 + rows - 1 as AppendBytes gives them, back to back (rows * Words() * 2
    // bytes); word-wide, for uploads of gigabytes.
    void FillRows(uint64_t t0, uint64_t rows, uint8_t* out) const;
    const std::vector<SimSignal>& Signals() const { return signals_; }

private:
    uint64_t SignalValue(const SimSignal& s, uint64_t t) const;

    uint32_t nrProbes_ = 0;
    std::vector<SimSignal> signals_;
};
