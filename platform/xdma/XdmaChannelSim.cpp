/*
 * Passes the channel's calls on to a shared simulated board, with a gate in front: until Open has
 * succeeded, reads, writes and register calls return the not-open code without reaching the board.
 * The flag also records whether this channel owes the board a Close, which a repeated Open and the
 * destructor pay.
 */
#include "platform/xdma/XdmaChannelSim.h"

#include "common/KsErrorCodes.h"

XdmaChannelSim::XdmaChannelSim(std::shared_ptr<SimBoard> board) : board(std::move(board)) {}

XdmaChannelSim::~XdmaChannelSim()
{
    if (open)
        board->Close();
}

uint32_t XdmaChannelSim::Open()
{
    // exchange lowers the flag before the board closes, so new calls are already turned away, and
    // Close runs only after an Open that succeeded.
    if (open.exchange(false))
        board->Close();
    problem.clear();
    const uint32_t code = board->Open(problem);
    open = code == 0;
    return code;
}

uint32_t XdmaChannelSim::Read(uint8_t* buffer, uint32_t capacity, uint32_t& length,
                              const std::atomic<bool>& stop)
{
    length = 0;
    return open ? board->Read(buffer, capacity, length, stop) : KsErr::HwPcieBoardNotOpen;
}

void XdmaChannelSim::WakeReader()
{
    // Passed on without asking the flag.
    board->WakeReader();
}

uint32_t XdmaChannelSim::Write(const uint8_t* packet, uint32_t length)
{
    return open ? board->Write(packet, length) : KsErr::HwPcieBoardNotOpen;
}

uint32_t XdmaChannelSim::ReadRegister(uint32_t address, uint32_t& value)
{
    return open ? board->ReadRegister(address, value) : KsErr::HwPcieBoardNotOpen;
}

uint32_t XdmaChannelSim::WriteRegister(uint32_t address, uint32_t value)
{
    return open ? board->WriteRegister(address, value) : KsErr::HwPcieBoardNotOpen;
}

std::string XdmaChannelSim::FileIdsText() const
{
    return open ? "simulated board of channel " + std::to_string(board->getChannel()) : std::string();
}

std::string XdmaChannelSim::Problem() const
{
    return problem;
}
