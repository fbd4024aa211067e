/*
 * Checks the byte image that SimRomImage::Build makes from a SimScenario. One test compares a
 * small hand-filled scenario with bytes written out by hand, so a moved, resized or reordered
 * field shows up; the other compares two images with each other and needs no byte values.
 */
#include "platform/probe/SimRomImage.h"

#include <gtest/gtest.h>

TEST(SimRomImage, GoldenBytesOfASmallScenario)
{
    SimScenario s;
    s.interpreters = {{0xA1, 0xB2}};
    // The four bytes of each clock differ, so byte order is visible: 0x11223344 must come out as
    // 44 33 22 11.
    s.sysClk = {0x11223344u, 0x55667788u, 0x01020304u};
    s.flash = {{0x20, 0xBA, 0x39}};
    SimUnit u;
    u.memorySize = 4;
    u.fifoCtlParam = 0x1234;
    u.memoryBase = 0x89ABCDEFu;
    u.maxLineRate = 0x0A0B0C0Du;
    u.linkHandlers = 2;
    SimQuad q;
    q.quadIndex = 1;
    q.channelCount = 2;
    q.transceiverType = 1;
    q.refClks = {{3, 0x5D21DBA0u, 7}};
    u.quads = {q};
    SimCage c;
    c.type = 1;
    c.number = 5;
    c.channels = {{0, 4}};
    u.cages = {c};
    u.groups = {{"G", 9, {4, 5}}};
    s.units = {u};

    std::vector<uint8_t> expected = {
        0x00, 0x01, 0x01, 0xA1, 0xB2,                   // format, variant, interpreters
        0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, // sysClk0, sysClk1
        0x04, 0x03, 0x02, 0x01,                         // sysClk2
        0x01, 0x20, 0xBA, 0x39,                         // flash records
        0x01,                                           // units
        0x04, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0x0D, 0x0C, 0x0B, 0x0A, 0x02,
        0x01, 0x01, 0x02, 0x01, 0x01, 0x03, 0xA0, 0xDB, 0x21, 0x5D, 0x07, // one quad, one refclk
        0x01, 0x01, 0x05, 0x01, 0x00, 0x04,                               // one cage, one channel
        0x01, 'G'};
    expected.resize(expected.size() + 31, 0); // name field of 32 bytes
    for (uint8_t b : {0x09, 0x02, 0x04, 0x05})
        expected.push_back(b);
    EXPECT_EQ(SimRomImage::Build(s), expected);
}

TEST(SimRomImage, GroupNamesAreCutAt32Bytes)
{
    SimScenario s = SimScenario::Default();
    s.units[0].groups[0].name = std::string(40, 'x');
    const auto full = SimRomImage::Build(s);
    // Both names share their first 32 characters, so equal images show that characters 33 to 40
    // neither appear nor shift the bytes after the name.
    s.units[0].groups[0].name = std::string(32, 'x');
    EXPECT_EQ(SimRomImage::Build(s), full);
}
