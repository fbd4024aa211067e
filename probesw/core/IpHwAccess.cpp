/*
 * Splits a register access into requests of at most 252 registers and carries out each one as a
 * request and a reply over the IP mailbox. Run picks the operations for each chunk from the access
 * type; Exchange sends one request and polls until the reply that matches it arrives. Both report
 * into one shared result, and the first failure ends the access, so chunks written before it stay
 * written.
 */
#include "probesw/core/IpHwAccess.h"

#include "probesw/core/EmbSwDelay.h"
#include "probesw/core/HexText.h"
#include "probesw/core/IpMboxDrv.h"
#include "probesw/core/IpRegAccess.h"
#include "probesw/core/ProbeStatus.h"

#include <algorithm>
#include <memory>

IpHwAccess::IpHwAccess(IpMboxDrv& driver) : driver_(driver), delay_(*driver.getDelay()) {}

VelResStd IpHwAccess::Run(IpRegAccess& access)
{
    VelResStd result;
    const uint32_t n = access.EntryCount();
    uint32_t offset = 0;
    uint32_t remaining = n;
    // 600 entries go out as chunks of 252, 252 and 96, at offsets 0, 252 and 504. An access
    // without entries sends nothing and returns an empty result.
    while (remaining != 0 && !result.HasCritical()) {
        const uint32_t count = std::min(remaining, kMaxRegistersPerRequest);
        remaining -= count;
        bool ok = true;
        switch (access.getType()) {
        case 1:
            ok = Exchange(access, Op::kWrite, false, offset, count, result);
            break;
        case 2:
            // The read has to come first, since it merges the target's current bits into the
            // entries that the write then sends. If it fails, && skips the write, so unmerged
            // values do not reach the target.
            ok = Exchange(access, Op::kRead, true, offset, count, result) &&
                 Exchange(access, Op::kWrite, false, offset, count, result);
            break;
        default:
            ok = Exchange(access, Op::kRead, access.getType() == 0, offset, count, result);
            break;
        }
        if (!ok)
            break;
        offset += count;
    }
    return result;
}

bool IpHwAccess::Exchange(IpRegAccess& access, Op op, bool keepValues, uint32_t offset, uint32_t count,
                          VelResStd& result)
{
    const bool read = op == Op::kRead;
    IpMboxMsg request;
    request.setType(MboxMsg::kTypeIpStatus);
    request.setIndex(access.getLinkId());
    request.setSubIndex(access.getSelector());
    request.ResizePayload(static_cast<uint16_t>(read ? 2 : 2 + count));
    // An incrementing read of register 5 gives 0x05 | 0x40 | 0x80 = 0xC5.
    request.SetByte(0, static_cast<uint8_t>((access.getAddress() & 0x3F) | (read ? 0x40 : 0) |
                                            (access.getMode() == 1 ? 0x80 : 0)));
    request.SetByte(1, static_cast<uint8_t>(count - 1));
    if (!read)
        for (uint32_t i = 0; i < count; ++i)
            request.SetByte(2 + i, static_cast<uint8_t>(access.GetValue(offset + i)));

    bool ready = driver_.TxReady();
    for (int i = 0; !ready && i < kReadyPolls; ++i) {
        delay_.SleepUs(10);
        ready = driver_.TxReady();
    }
    if (!ready) {
        result.AddMsg(ProbeStatus::IpAccessReplyTimeout, "IpHwAccess::Run::SendMsg",
                      StatusSeverity::Critical);
        return false;
    }

    // The reply names the request by the header fields the driver gives it:
    // index and sub-index on the wire (4 bits each) and the send counter the
    // request goes out with.
    const uint8_t index = request.getIndex() & 0xF;
    const uint8_t subIndex = request.getSubIndex();
    // Read the counter before Send: a successful Send advances it, and the reply would then be
    // compared with the number of the next request.
    const uint8_t counter = driver_.getSendCounter();
    const uint32_t sent = driver_.Send(request);
    if (sent != ProbeStatus::Ok) {
        result.AddMsg(sent, "IpHwAccess::Run", StatusSeverity::Critical);
        return false;
    }

    std::unique_ptr<IpMboxMsg> reply;
    int polls = 0;
    int foreign = 0;
    // A silent mailbox ends the wait after 25 sleeps of 1 ms. Taking a waiting message costs no
    // sleep, so a backlog is worked through quickly.
    while (!reply && polls < kReplyPolls) {
        if (!driver_.RxAvailable()) {
            delay_.SleepMs(1);
            ++polls;
            continue;
        }
        auto msg = std::make_unique<IpMboxMsg>();
        const uint32_t status = driver_.Receive(*msg);
        if (status != ProbeStatus::Ok) {
            result.AddMsg(status, "IpHwAccess::Run", StatusSeverity::Critical);
            return false;
        }
        if (msg->getType() == MboxMsg::kTypeIpStatus && (msg->getIndex() & 0xF) == index &&
            msg->getSubIndex() == subIndex && msg->getSendCounter() == counter) {
            reply = std::move(msg);
            break;
        }
        if (rxList_)
            rxList_->push_back(std::move(msg));
        // A flood of other messages must not hold the access for ever.
        if (++foreign > kMaxForeignPerWait)
            ++polls;
    }
    if (!reply) {
        result.AddMsg(ProbeStatus::IpAccessReplyTimeout, "IpHwAccess::Run::ReceiveMsg",
                      StatusSeverity::Critical);
        return false;
    }

    // The status bits become critical messages, so a busy or unknown register fails the exchange
    // here, before any value is stored.
    result.Append(reply->StatusMsgs());
    if (result.HasCritical()) {
        result.AddText(std::string(read ? "Read access from" : "Write access to") + "register[" +
                           HexText(access.getAddress(), 8) + "] failed !",
                       StatusSeverity::Critical);
        return false;
    }
    if (read && keepValues) {
        // The smaller of the two counts keeps the loop inside the reply's payload; entries beyond
        // it are left as they were.
        const uint32_t bytes = std::min<uint32_t>(count, reply->PayloadSize());
        for (uint32_t i = 0; i < bytes; ++i) {
            const uint32_t entry = offset + i;
            uint32_t value = reply->At(i);
            // Mask bits that are set keep the entry's own value, the others take what was read:
            // read 0xAB, entry 0x05 and mask 0x0F merge to 0xA5.
            if (access.getType() == 2)
                value =
                    ((value & ~access.GetMask(entry)) | (access.GetValue(entry) & access.GetMask(entry))) &
                    0xFF;
            access.SetValue(entry, value, 0xFFFFFFFF);
        }
    }
    return true;
}
