/*
 * Plays the far end of a packet mailbox: it decodes requests, answers them from scripted answers,
 * and passes reply and event packets to a sink. Receive drives this; it takes the next scripted
 * answer, lets the target or the built-in register stores produce the data, and sends the result.
 * One mutex guards the shared state, but the target and the sink are both called without it. Late
 * replies wait in held_ until the next Receive.
 */
#include "platform/probe/SimIpMailbox.h"

#include <algorithm>

namespace {

constexpr uint8_t kTypeStatus = 13;
constexpr uint8_t kTypeEvent = 14;

} // namespace

void SimIpMailbox::SetSink(Sink sink)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
}

SimIpMailbox::Words SimIpMailbox::Packet(uint8_t type, uint8_t index, uint8_t subIndex, uint16_t fields,
                                         const std::vector<uint8_t>& payload)
{
    // The 10-bit length field holds length + 3, so 1020 bytes is the most that fits, and longer
    // payloads are cut. Five bytes give a field of 8 and three words, header included; Receive
    // reverses this as 8 + 1 - 4 = 5.
    const std::size_t length = payload.size() < 1020 ? payload.size() : 1020;
    Words words(1 + (length + 3) / 4, 0);
    words[0] = static_cast<uint32_t>((length + 3) & 0x3FF) | (uint32_t(subIndex & 0xF) << 10) |
               (uint32_t(fields & 0x3FF) << 14) | (uint32_t(type & 0xF) << 24) |
               (uint32_t(index & 0xF) << 28);
    for (std::size_t i = 0; i < length; ++i)
        words[1 + i / 4] |= uint32_t(payload[i]) << (8 * (i % 4));
    return words;
}

SimIpMailbox::Words SimIpMailbox::Reply(uint8_t index, uint8_t subIndex, uint8_t sendCounter, uint8_t status,
                                        const std::vector<uint8_t>& payload)
{
    // The send counter fills the low 8 bits and the status the two above: counter 5 with status 1
    // gives 0x105.
    return Packet(kTypeStatus, index, subIndex, static_cast<uint16_t>(sendCounter | ((status & 0x3) << 8)),
                  payload);
}

SimIpMailbox::Words SimIpMailbox::Event(uint8_t index, uint8_t subIndex, uint16_t value)
{
    return Packet(kTypeEvent, index, subIndex, value, {});
}

// Creates the store on first use, so callers must hold mutex_.
SimIpMailbox::Store& SimIpMailbox::StoreOf(uint8_t index, uint8_t subIndex)
{
    return stores_[{static_cast<uint8_t>(index & 0xF), static_cast<uint8_t>(subIndex & 0xF)}];
}

SimTargetIp::Reply SimIpMailbox::FromStore(const Request& r)
{
    SimTargetIp::Reply reply;
    reply.answered = true;
    Store& store = StoreOf(r.index, r.subIndex);
    for (uint16_t i = 0; i < r.count; ++i) {
        // Addresses wrap at kRegisters. Without incrementing, every access hits the same register,
        // so writing 1, 2, 3 leaves 3 there.
        const std::size_t reg = (r.address + (r.incrementing ? i : 0)) % kRegisters;
        if (r.read)
            reply.bytes.push_back(store[reg]);
        else if (i < r.values.size())
            store[reg] = r.values[i];
    }
    return reply;
}

void SimIpMailbox::SetTarget(Target target)
{
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = std::move(target);
}

int SimIpMailbox::Receive(const uint32_t* words, std::size_t count)
{
    std::vector<Words> out;
    Request r;
    Answer answer;
    Target target;
    bool isRequest = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Takes the replies held back earlier, so they go out ahead of this request's answer, even
        // if this packet turns out not to be a request.
        out.swap(held_);
        const uint32_t header = count > 0 && words ? words[0] : 0;
        const std::size_t total = (header & 0x3FF) + 1;
        const std::size_t length = total >= 4 ? total - 4 : 0;
        r.index = static_cast<uint8_t>(header >> 28);
        r.subIndex = static_cast<uint8_t>((header >> 10) & 0xF);
        r.sendCounter = static_cast<uint8_t>((header >> 14) & 0xFF);
        r.type = static_cast<uint8_t>((header >> 24) & 0xF);
        const std::size_t carried = count > 0 ? (count - 1) * 4 : 0;
        // The header may claim more bytes than the caller passed; only those really carried are
        // read.
        std::vector<uint8_t> bytes(std::min(length, carried));
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(words[1 + i / 4] >> (8 * (i % 4)));
        // A request needs at least its two leading bytes, the access byte and the count byte.
        // Other packets are still recorded, but without decoded fields.
        isRequest = r.type == kTypeStatus && total >= 4 && bytes.size() >= 2;
        if (!isRequest) {
            requests_.push_back(r);
        } else {
            // Example: bytes 0xC5, 0x03 mean an incrementing read of 4 registers from address 5.
            r.address = bytes[0] & 0x3F;
            r.read = bytes[0] & 0x40;
            r.incrementing = bytes[0] & 0x80;
            r.count = static_cast<uint16_t>(bytes[1] + 1);
            if (!r.read)
                r.values.assign(bytes.begin() + 2, bytes.end());
            requests_.push_back(r);
            // Each valid request uses up one scripted answer; with none left, a
            // default-constructed Answer applies.
            if (!script_.empty()) {
                answer = script_.front();
                script_.pop_front();
            }
            out.insert(out.end(), answer.before.begin(), answer.before.end());
            // Copied under the lock, so SetTarget can replace the target while this call still
            // uses the old one.
            target = target_;
        }
    }
    if (!isRequest) {
        Send(out); // logged, not answered
        return -1;
    }

    // The target is asked outside the mailbox's lock: it takes the model's.
    SimTargetIp::Reply reply;
    // A scripted error status or kNone skips both store and target, so a write then changes no
    // register.
    if (answer.kind != Answer::kNone && answer.status == 0 && !target) {
        std::lock_guard<std::mutex> lock(mutex_);
        reply = FromStore(r);
    } else if (answer.kind != Answer::kNone && answer.status == 0) {
        reply = target(r);
    }
    if (answer.status != 0) {
        reply.answered = true;
        reply.status = answer.status;
        reply.bytes.clear();
    }
    // Applied after the status step, so scripted bytes survive even with an error status.
    if (answer.ownBytes) {
        reply.answered = true;
        reply.bytes = answer.bytes;
    }
    if (reply.answered) {
        std::vector<Words> packets{Reply(r.index, r.subIndex, r.sendCounter, reply.status, reply.bytes)};
        for (uint16_t value : reply.events)
            packets.push_back(Event(r.index, r.subIndex, value));
        // Only kReply sends now, and kLate waits for the next Receive; a reply under another kind
        // is dropped, while the packets already in out still go.
        if (answer.kind == Answer::kReply) {
            out.insert(out.end(), packets.begin(), packets.end());
        } else if (answer.kind == Answer::kLate) {
            std::lock_guard<std::mutex> lock(mutex_);
            held_.insert(held_.end(), packets.begin(), packets.end());
        }
    }
    // Send locks mutex_ itself and the mutex is not recursive, so no lock may be held here.
    Send(out);
    return 0;
}

void SimIpMailbox::Script(const Answer& answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back(answer);
}

void SimIpMailbox::RaiseEvent(uint8_t index, uint8_t subIndex, uint16_t value)
{
    // Goes straight to the sink and leaves held replies waiting.
    Send({Event(index, subIndex, value)});
}

void SimIpMailbox::Deliver(const Words& packet)
{
    Send({packet});
}

void SimIpMailbox::Send(const std::vector<Words>& packets) const
{
    // The sink is copied and then called unlocked, so it may call back into the mailbox without
    // deadlock. A sink replaced meanwhile can still get the rest of these packets.
    Sink sink;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sink = sink_;
    }
    if (!sink)
        return;
    for (const Words& p : packets)
        sink(p);
}

std::vector<SimIpMailbox::Request> SimIpMailbox::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

uint8_t SimIpMailbox::Register(uint8_t index, uint8_t subIndex, uint8_t address) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Uses find rather than StoreOf, so looking at an unused store does not create it and gives 0.
    auto it = stores_.find({static_cast<uint8_t>(index & 0xF), static_cast<uint8_t>(subIndex & 0xF)});
    return it == stores_.end() ? 0 : it->second[address % kRegisters];
}

void SimIpMailbox::SetRegister(uint8_t index, uint8_t subIndex, uint8_t address, uint8_t value)
{
    std::lock_guard<std::mutex> lock(mutex_);
    StoreOf(index, subIndex)[address % kRegisters] = value;
}
