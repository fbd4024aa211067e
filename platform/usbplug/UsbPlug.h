#pragma once

#include <string>

// USB hot-plug as the platform offers it: the sysfs folder of USB devices that the hot-plug
// watcher reads. It follows the FT600 calls' backend (platform/ft600/Ft600.h, environment
// variable ULS_USB):
//   ULS_USB=sim   the device folder of the simulated USB bus (SimUsbPlug), whose simulated
//                 probes are attached and detached through its settings file;
//   otherwise     /sys/bus/usb/devices.
namespace UsbPlug {

std::string DeviceFolder();
// "simulated USB bus in <folder>" or "sysfs /sys/bus/usb/devices", for the log.
std::string Text();

} // namespace UsbPlug
