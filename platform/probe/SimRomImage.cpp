/*
 * Flattens a scenario into the identification ROM's bytes by appending each field to one growing
 * vector. The put helpers build on one another, so wider values come out low byte first whatever
 * the host's byte order. No offsets are stored: a reader finds a record only by walking the counts
 * before it, so moving or adding one field shifts everything behind it.
 */
#include "platform/probe/SimRomImage.h"

namespace {

// Keeps only the low eight bits, so a list of 256 entries would get the count 0 while its records
// still follow.
void Put8(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
}

void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    Put8(out, v);
    Put8(out, v >> 8);
}

// Low half first: 1562500000 (0x5D21DBA0) becomes A0 DB 21 5D.
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v);
    Put16(out, v >> 16);
}

} // namespace

std::vector<uint8_t> SimRomImage::Build(const SimScenario& s)
{
    std::vector<uint8_t> out;
    Put8(out, s.format);
    Put8(out, s.variant);
    Put8(out, s.interpreters.size());
    for (const auto& rec : s.interpreters) {
        Put8(out, rec[0]);
        Put8(out, rec[1]);
    }
    // No count precedes these, as the array always holds three.
    for (uint32_t clk : s.sysClk)
        Put32(out, clk);
    Put8(out, s.flash.size());
    for (const auto& f : s.flash) {
        Put8(out, f.manufacturer);
        Put8(out, f.memoryType);
        Put8(out, f.density);
    }
    Put8(out, s.units.size());
    for (const auto& u : s.units) {
        Put8(out, u.memorySize);
        Put16(out, u.fifoCtlParam);
        Put32(out, u.memoryBase);
        Put32(out, u.maxLineRate);
        Put8(out, u.linkHandlers);
        Put8(out, u.quads.size());
        for (const auto& q : u.quads) {
            Put8(out, q.quadIndex);
            Put8(out, q.channelCount);
            Put8(out, q.transceiverType);
            Put8(out, q.refClks.size());
            for (const auto& r : q.refClks) {
                Put8(out, r.selector);
                Put32(out, r.frequency);
                Put8(out, r.flag);
            }
        }
        Put8(out, u.cages.size());
        for (const auto& c : u.cages) {
            Put8(out, c.type);
            Put8(out, c.number);
            Put8(out, c.channels.size());
            for (const auto& ch : c.channels) {
                Put8(out, ch.lane);
                Put8(out, ch.channelCode);
            }
        }
        Put8(out, u.groups.size());
        for (const auto& g : u.groups) {
            // The name field has a fixed width: "QSFP0" gives five characters and 27 zeros, and
            // characters past the 32nd are dropped.
            for (std::size_t i = 0; i < 32; ++i)
                Put8(out, i < g.name.size() ? static_cast<uint8_t>(g.name[i]) : 0);
            Put8(out, g.flag);
            Put8(out, g.channelCodes.size());
            for (uint8_t code : g.channelCodes)
                Put8(out, code);
        }
    }
    return out;
}
