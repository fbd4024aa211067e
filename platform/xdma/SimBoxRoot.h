#pragma once

#include <string>
#include <vector>

// A fake file-system root for a box with simulated boards, as XdmaPlatform reads it
// (ULS_XDMA_ROOT): per board the five device nodes of its channel as empty files in "dev", in
// "sys/class/xdma" one link per node to the node's entry below the board's PCI device
//   xdma0_user -> ../../devices/pci0000:00/0000:00:01.0/0000:01:00.0/xdma/xdma0_user
// (left dangling, as only the link's text is read), and the stand-in settings file
// SimBoards.cfg with one line per board.
struct SimBoxBoard
{
    int channel = 0;
    std::string pciBus = "01:00.0"; // the address at the end of the device path
    std::string settings;           // key=value pairs of its SimBoards.cfg line
};

namespace SimBoxRoot {

// Creates the folders and files, replacing what the root held of them before; false with the
// reason in error when something cannot be made.
bool Create(const std::string& root, const std::vector<SimBoxBoard>& boards, std::string& error);

} // namespace SimBoxRoot
