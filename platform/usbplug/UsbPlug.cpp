/*
 * Picks the simulated or the real device folder by ULS_USB, looked up on every call; with any
 * value but exactly "sim", SimUsbPlug::Instance() is not touched here.
 */
#include "platform/usbplug/UsbPlug.h"

#include "platform/usbplug/SimUsbPlug.h"

#include <cstdlib>
#include <cstring>

namespace {

bool Simulated()
{
    const char* choice = std::getenv("ULS_USB");
    return choice && std::strcmp(choice, "sim") == 0;
}

const char kSysfs[] = "/sys/bus/usb/devices";

} // namespace

std::string UsbPlug::DeviceFolder()
{
    return Simulated() ? SimUsbPlug::Instance().DeviceFolder() : kSysfs;
}

std::string UsbPlug::Text()
{
    return Simulated() ? "simulated USB bus in " + SimUsbPlug::Instance().Folder()
                       : std::string("sysfs ") + kSysfs;
}
