#pragma once

#include "platform/xdma/XdmaChannel.h"

#include <memory>
#include <string>

// Where the box's xdma device nodes and their class listing are, and which backend serves a
// channel. Both are decided here from the environment, never by the server's callers:
//   ULS_XDMA_ROOT  a folder standing for the file-system root: its "dev" and "sys/class"
//                  replace /dev and /sys/class (unset: the real ones).
//   The root holding the stand-in settings file "SimBoards.cfg" makes every channel a
//   simulated board (SimBoardRack), with the settings the file gives it.
namespace XdmaPlatform {

std::string Root();
std::string DevRoot();
std::string SysClassRoot();
// The stand-in settings file of the root.
std::string SimSettingsPath();
bool Simulated();

// The backend of channel n: a simulated board, the xdma device nodes on Linux, or, where
// neither exists, one whose every call fails with 0x90030003.
std::unique_ptr<XdmaChannel> CreateChannel(int channel);

} // namespace XdmaPlatform
