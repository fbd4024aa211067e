#pragma once

#include "kcom/KComActionEncoder.h"
#include "kcom/KComCommands.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Frames KCom commands as the server does (the program-wide command lock and
// sequence number come with each command object) and hands each frame to a
// transport: the host mailbox of the bench, or a test's own link.
class ProbeCmdSender
{
public:
    using Transport = std::function<void(const uint8_t* frame, uint32_t length)>;

    explicit ProbeCmdSender(Transport transport);
    ProbeCmdSender(const ProbeCmdSender&) = delete;
    ProbeCmdSender& operator=(const ProbeCmdSender&) = delete;

    // Sends one command whose payload fill sets; returns its sequence number.
    template <class Cmd, class Fill> uint32_t Send(Fill&& fill)
    {
        Cmd cmd;
        fill(cmd.Payload());
        encoder_.Encode(cmd);
        return cmd.getSequenceNr();
    }
    template <class Cmd> uint32_t Send()
    {
        return Send<Cmd>([](typename Cmd::PayloadType&) {});
    }

    // The two commands without a command class, with the sequence number
    // given.
    void SendLed(uint32_t seqNr, bool enable);
    void SendDebug(uint32_t seqNr, const std::string& text);
    // Any frame, well-formed or not.
    void SendFrame(const std::vector<uint8_t>& frame);

private:
    static int Forward(void* context, const uint8_t* bytes, uint32_t length);

    Transport transport_;
    KComCmdEncoder encoder_;
};
