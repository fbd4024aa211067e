#pragma once

#include <cstdint>
#include <map>
#include <tuple>

// The eye-scan logic of every channel's receiver, behind the channel's DRP
// port (selectors unit, quad index, lane + 1):
//   0x003C  bits 15-10 control: a change to 1 starts a measurement, 0 returns
//           to waiting; bit 8 enables the logic (a start needs it)
//   0x004F  bits 14-4 horizontal offset, 11-bit two's complement (bit 15 the
//           rate-range flag)
//   0x0097  bit 10 vertical sign, bits 8-2 vertical magnitude, bit 9 DFE pass
//   0x0251  error count of the last measurement (read only)
//   0x0252  sample count of the last measurement (read only)
//   0x0253  bit 0 done, bits 3-1 state: 1 counting, 2 end (read only)
// SimXcvr owns the DRP store and hands the engine the applied writes of
// 0x003C with the offsets in force, and the reads of 0x0251-0x0253.
//
// The eye is the same for every channel and repeats exactly: no errors
// while |x| <= halfWidth and |y| <= halfHeight, outside
// min(65535, 2048 * (|x| - halfWidth)+ + 128 * (|y| - halfHeight)+) errors
// (x+ = max(x, 0)). Both DFE passes see the same counts. Time advances per
// read of 0x0253. No lock: SimXcvr's caller holds the model's.
class SimEyeScan
{
public:
    struct Knobs
    {
        uint16_t samples = 0xFFFF; // 0x0252 of every measurement
        int donePolls = 1;         // reads of 0x0253 until done; 0 never done
        int halfWidth = 16;
        int halfHeight = 64;
        // Measurements at the centre (x = 0, y = 0) that still count errors
        // (5 each) before the centre is clean; the set-up's centre check then
        // resets the receiver and measures again.
        uint32_t centreErrors = 0;
        // Measurements per channel that end; the later ones stay counting
        // (a scan held at a point of its column).
        uint32_t ending = UINT32_MAX;
    };

    struct Point
    {
        int x = 0;
        int y = 0;
        bool pass = false;
    };

    static constexpr uint16_t kControl = 0x003C;
    static constexpr uint16_t kHorizontal = 0x004F;
    static constexpr uint16_t kVertical = 0x0097;
    static constexpr uint16_t kErrorCount = 0x0251;
    static constexpr uint16_t kSampleCount = 0x0252;
    static constexpr uint16_t kStatus = 0x0253;

    static bool Owns(uint16_t address) { return address >= kErrorCount && address <= kStatus; }
    static Point Decode(uint16_t horizontal, uint16_t vertical);
    uint16_t ErrorsAt(int x, int y) const;

    // An applied write of 0x003C (old and new content), with the offsets of
    // 0x004F and 0x0097 as they stand.
    void Control(uint8_t unit, uint8_t quad, uint8_t lane, uint16_t old, uint16_t next, uint16_t horizontal,
                 uint16_t vertical);
    uint16_t Read(uint8_t unit, uint8_t quad, uint8_t lane, uint16_t address);

    Knobs& Settings() { return knobs_; }
    // Measurements started on a channel, and the point of the last one.
    uint32_t Measurements(uint8_t unit, uint8_t quad, uint8_t lane) const;
    Point LastPoint(uint8_t unit, uint8_t quad, uint8_t lane) const;

private:
    struct Channel
    {
        bool running = false;
        bool done = false;
        int pollsLeft = 0;
        uint16_t errors = 0;
        uint16_t samples = 0;
        uint32_t measurements = 0;
        Point last;
    };
    using Key = std::tuple<uint8_t, uint8_t, uint8_t>;

    Knobs knobs_;
    uint32_t centreErrorsUsed_ = 0;
    std::map<Key, Channel> channels_;
};
