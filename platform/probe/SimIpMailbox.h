#pragma once

#include "platform/probe/SimTargetIp.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

// The target side of the IP mailbox: what the capture IP behind a link
// answers to the probe software's register requests, and the events it
// raises. It speaks the mailbox's words (header word, then the payload
// packed four bytes to a word, least significant byte first):
//   header bits 0-9   total length in bytes minus 1, the header included
//          bits 10-13 sub-index (the link's unit)
//          bits 14-21 send counter (requests and replies)
//          bits 22-23 status of a reply: bit 0 busy, bit 1 unknown register
//          bits 14-23 value of an event (type 14)
//          bits 24-27 type (13 request or reply, 14 event)
//          bits 28-31 index (the link's IP-access lane)
//   request payload: byte 0 bits 0-5 address, bit 6 read, bit 7 the address
//   increments per register; byte 1 the register count minus 1; a write's
//   values follow, one byte each.
//
// A request goes to the target, the capture IP behind (index, sub-index)
// (SimTargetIp, reached through SimProbe::TargetIpAccess), which decides
// whether it answers and with what; an answer is a type-13 reply carrying
// the request's index, sub-index and send counter (a write gets an empty
// payload, a read one byte per register). Without a target a plain store of
// 64 registers per index and sub-index answers every request (reads return
// it, writes fill it), for tests of the transport alone.
// Scripted answers, used in order one per request, override the target for
// the transport's faults: no reply (the request is lost before the IP), a
// reply held back until the next request, a status or bytes of their own.
//
// Replies and events go to the sink, on the thread that caused them (a
// request's on the thread that sent it), never while the mailbox's lock is
// held. Deterministic: nothing here looks at wall time. Thread-safe.
class SimIpMailbox
{
public:
    using Words = std::vector<uint32_t>;
    using Sink = std::function<void(const Words& packet)>;

    // What the target sees, plus the header fields the reply echoes.
    struct Request : SimTargetIp::Request
    {
        uint8_t sendCounter = 0;
        uint8_t type = 0;
    };

    // How the next request is answered; scripts are used in order.
    struct Answer
    {
        enum Kind
        {
            kReply, // at once
            kNone,  // never
            kLate,  // only when the next request arrives, before its own answer
        };
        Kind kind = kReply;
        uint8_t status = 0;    // non-zero: this status and no bytes; the target is not asked
        bool ownBytes = false; // the reply carries these bytes instead of the target's
        std::vector<uint8_t> bytes;
        std::vector<Words> before; // packets delivered before the answer
    };

    static constexpr std::size_t kRegisters = 64;

    using Target = std::function<SimTargetIp::Reply(const SimTargetIp::Request&)>;

    void SetSink(Sink sink);
    void SetTarget(Target target);

    // One request packet from the probe; 0, or -1 for words that are no
    // request (logged all the same, not answered).
    int Receive(const uint32_t* words, std::size_t count);

    void Script(const Answer& answer);
    // An event of the IP behind (index, sub-index): bits 8-9 of the value
    // the source, see the probe software's IpMboxMsg.
    void RaiseEvent(uint8_t index, uint8_t subIndex, uint16_t value);
    // Any packet, for messages the probe software does not expect.
    void Deliver(const Words& packet);

    std::vector<Request> Requests() const;
    // The plain store (without a target).
    uint8_t Register(uint8_t index, uint8_t subIndex, uint8_t address) const;
    void SetRegister(uint8_t index, uint8_t subIndex, uint8_t address, uint8_t value);

    static Words Packet(uint8_t type, uint8_t index, uint8_t subIndex, uint16_t fields,
                        const std::vector<uint8_t>& payload);
    static Words Reply(uint8_t index, uint8_t subIndex, uint8_t sendCounter, uint8_t status,
                       const std::vector<uint8_t>& payload);
    static Words Event(uint8_t index, uint8_t subIndex, uint16_t value);

private:
    using Store = std::array<uint8_t, kRegisters>;

    void Send(const std::vector<Words>& packets) const;
    Store& StoreOf(uint8_t index, uint8_t subIndex);
    SimTargetIp::Reply FromStore(const Request& r);

    mutable std::mutex mutex_; // guards everything below; sink_ and target_ are copied out before use
    Sink sink_;
    Target target_;
    std::deque<Answer> script_;
    std::vector<Words> held_; // late answers waiting for the next request
    std::vector<Request> requests_;
    std::map<std::pair<uint8_t, uint8_t>, Store> stores_;
};
