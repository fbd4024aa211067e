/*
 * Builds ready-made scenarios by overriding just the fields that differ from the struct defaults.
 * The two-unit scenario starts from the default one and replaces its units, so both share the same
 * feature page and target.
 */
#include "platform/probe/SimScenario.h"

std::vector<uint8_t> SimScenario::FeaturePage(const std::string& serial)
{
    std::vector<uint8_t> page(54, 0);
    page[0] = 1;
    // The serial fills bytes 1 to 16, padded with spaces when short and cut when long; the bytes
    // after it stay 0.
    for (std::size_t i = 0; i < 16; ++i)
        page[1 + i] = i < serial.size() ? static_cast<uint8_t>(serial[i]) : ' ';
    return page;
}

SimScenario SimScenario::Default()
{
    SimScenario s;
    SimUnit unit;
    SimQuad quad;
    quad.refClks.push_back({0, 1562500000u, 0});
    unit.quads.push_back(quad);
    SimCage cage;
    for (uint8_t lane = 0; lane < 4; ++lane)
        cage.channels.push_back({lane, lane});
    unit.cages.push_back(cage);
    unit.groups.push_back({"QSFP0", 0, {0, 1, 2, 3}});
    s.units.push_back(unit);
    s.featurePage = FeaturePage("SIMPROBE00000001");
    return s;
}

SimScenario SimScenario::TwoUnits()
{
    SimScenario s = Default();
    s.units.clear();
    for (uint8_t u = 0; u < 2; ++u) {
        SimUnit unit;
        unit.memoryBase = u == 0 ? 0 : 0x40000000u;
        for (uint8_t q = 0; q < 2; ++q) {
            SimQuad quad;
            quad.quadIndex = q;
            quad.refClks.push_back({0, 1562500000u, 0});
            quad.refClks.push_back({1, 1250000000u, 0});
            unit.quads.push_back(quad);
        }
        SimCage sfp;
        sfp.type = 1;
        sfp.number = 0;
        sfp.channels.push_back({0, 0});
        SimCage sfpdd;
        sfpdd.type = 2;
        sfpdd.number = 2;
        // Lanes restart at 0 in each cage, while channel codes differ within the unit: lanes 0 and
        // 1 here carry codes 4 and 5.
        sfpdd.channels.push_back({0, 4});
        sfpdd.channels.push_back({1, 5});
        unit.cages.push_back(sfp);
        unit.cages.push_back(sfpdd);
        // Groups list channel codes, not lanes, so they must match the codes given to the cages
        // above.
        unit.groups.push_back({"SFP0", 0, {0}});
        unit.groups.push_back({"SFPDD2", 0, {4, 5}});
        s.units.push_back(unit);
    }
    return s;
}
