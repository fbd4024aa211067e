/*
 * Lays out on disk the folder tree that stands for a simulated box, so that code looking for
 * device nodes, class links and board settings finds them. Create makes the folders first, then
 * walks the boards once, adding nodes and links and appending one settings line for each. It stops
 * at the first error and leaves behind what it had made until then.
 */
#include "platform/xdma/SimBoxRoot.h"

#include "platform/xdma/XdmaChannelNodes.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace SimBoxRoot {

bool Create(const std::string& root, const std::vector<SimBoxBoard>& boards, std::string& error)
{
    std::error_code ec;
    const fs::path dev = fs::path(root) / "dev";
    // The second call runs only if the first succeeded, so ec still holds the first failure when
    // it is tested.
    const fs::path classes = fs::path(root) / "sys" / "class" / "xdma";
    fs::create_directories(dev, ec);
    if (!ec)
        fs::create_directories(classes, ec);
    if (ec) {
        error = "cannot make the folders of " + root + ": " + ec.message();
        return false;
    }
    std::ofstream settings(fs::path(root) / "SimBoards.cfg", std::ios::trunc);
    settings << "# channel key=value ... (units, serial, fpga, software, silent)\n";
    int port = 1;
    for (const SimBoxBoard& board : boards) {
        const std::string device = "../../devices/pci0000:00/0000:00:0" + std::to_string(port++) +
                                   ".0/0000:" + board.pciBus + "/xdma/";
        for (int node = 0; node < XdmaChannelNodes::kNodeCount; ++node) {
            const std::string name = XdmaChannelNodes::NodeName(board.channel, node);
            std::ofstream(dev / name, std::ios::trunc);
            const fs::path link = classes / name;
            // create_symlink fails on a name that exists, so a link of an earlier run has to go
            // first. An error of the removal is overwritten by the next call, which then reports
            // its own.
            fs::remove(link, ec);
            fs::create_symlink(device + name, link, ec);
            // The result of creating the node file was not kept, so its existence is tested here;
            // in that case ec is clear and the message carries no system reason.
            if (ec || !fs::exists(dev / name)) {
                error = "cannot make the nodes of channel " + std::to_string(board.channel) + " in " + root +
                        (ec ? ": " + ec.message() : std::string());
                return false;
            }
        }
        settings << board.channel << (board.settings.empty() ? "" : " ") << board.settings << "\n";
    }
    // Buffered text may fail only when it reaches the disk, so it is pushed out before the
    // stream's state is tested.
    settings.flush();
    if (!settings) {
        error = "cannot write " + (fs::path(root) / "SimBoards.cfg").string();
        return false;
    }
    return true;
}

} // namespace SimBoxRoot
