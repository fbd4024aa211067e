/*
 * Derives the paths from one environment variable and picks the backend for a channel. The
 * variable and the settings file are looked at afresh on every call and nothing is cached, so a
 * change affects channels created later, not those that exist.
 */
#include "platform/xdma/XdmaPlatform.h"

#include "common/KsErrorCodes.h"
#include "platform/xdma/SimBoardRack.h"
#include "platform/xdma/XdmaChannelSim.h"

#ifdef __linux__
#include "platform/xdma/XdmaChannelNodes.h"
#endif

#include <cstdlib>
#include <fstream>

namespace {

#ifndef __linux__
// Where there is no xdma driver at all: every access fails alike, so the box side stops at its
// first channel while client mode is unaffected.
class XdmaChannelUnsupported : public XdmaChannel
{
public:
    uint32_t Open() override { return KsErr::HwPciUnsupportedOnWindows; }
    uint32_t Read(uint8_t*, uint32_t, uint32_t& length, const std::atomic<bool>&) override
    {
        // Callers may look at length after a failure, so it is set here as the other backends set
        // it.
        length = 0;
        return KsErr::HwPciUnsupportedOnWindows;
    }
    void WakeReader() override {}
    uint32_t Write(const uint8_t*, uint32_t) override { return KsErr::HwPciUnsupportedOnWindows; }
    uint32_t ReadRegister(uint32_t, uint32_t&) override { return KsErr::HwPciUnsupportedOnWindows; }
    uint32_t WriteRegister(uint32_t, uint32_t) override { return KsErr::HwPciUnsupportedOnWindows; }
    std::string FileIdsText() const override { return std::string(); }
    std::string Problem() const override { return "this platform has no xdma driver"; }
};
#endif

} // namespace

namespace XdmaPlatform {

std::string Root()
{
    const char* root = std::getenv("ULS_XDMA_ROOT");
    // An unset variable gives an empty string, so DevRoot becomes "/dev" and SysClassRoot
    // "/sys/class".
    return root ? std::string(root) : std::string();
}

std::string DevRoot()
{
    return Root() + "/dev";
}

std::string SysClassRoot()
{
    return Root() + "/sys/class";
}

std::string SimSettingsPath()
{
    // Without a root the path stays empty, so a "/SimBoards.cfg" on the real file system is not
    // picked up.
    return Root().empty() ? std::string() : Root() + "/SimBoards.cfg";
}

bool Simulated()
{
    const std::string path = SimSettingsPath();
    return !path.empty() && std::ifstream(path).good();
}

std::unique_ptr<XdmaChannel> CreateChannel(int channel)
{
    // Comes before the platform choice, so simulated boards work also where there is no driver.
    if (Simulated())
        return std::make_unique<XdmaChannelSim>(SimBoardRack::Instance().Board(channel));
#ifdef __linux__
    return std::make_unique<XdmaChannelNodes>(DevRoot(), channel);
#else
    return std::make_unique<XdmaChannelUnsupported>();
#endif
}

} // namespace XdmaPlatform
