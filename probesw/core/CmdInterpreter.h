#pragma once

#include "probesw/core/VelResVStd.h"

#include <cstdint>
#include <string>
#include <vector>

class EmbSwDelay;
class RegBlock;

// Driver of one of the FPGA's command interpreters, which take command
// packets of 32-bit words and answer with reply packets (platform area):
//   0xD9  bits 8-11 interpreter index, bits 0-7 packet words - 1 (mask 0xFFF);
//         bit 12 flushes the interpreter
//   0xDA  packet words, two 16-bit writes each, low half first
//   0xDB  status: bit 0 busy, 1 done, 2 packet FIFO overflow, 3 unknown index
//   0xDC  reply words, two 16-bit reads each, low half first
//   0xDD  reply status: bit 8 ready, bits 0-7 reply words
// Every entry it adds has severity 4.
class CmdInterpreter
{
public:
    static constexpr int kDonePolls = 120000;
    static constexpr int kReplyPolls = 120000; // 1 ms apart

    CmdInterpreter(RegBlock& regs, uint8_t index);

    // Sends a packet of 1 to 255 words and waits, without pausing, for done.
    VelResStd Send(const std::vector<uint32_t>& words);
    // Waits for the reply; the value is its words, empty when the reply is
    // empty or did not come (then with InterpTimeout).
    VelResVStd<std::vector<uint32_t>> WaitReply();

    uint8_t getIndex() const { return index_; }
    // Shortens the reply wait, so tests of a missing reply take no minutes.
    void SetReplyPolls(int polls) { replyPolls_ = polls; }

private:
    void Flush();
    std::string IndexText() const;

    RegBlock& regs_;
    uint8_t index_;
    EmbSwDelay& delay_;
    int replyPolls_ = kReplyPolls;
};
