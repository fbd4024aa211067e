// uls-simprobe: attaches and detaches the simulated probes of a running UlServer that uses the
// simulated USB bus (ULS_USB=sim), by editing the bus's settings file (SimUsbPlug.h). It uses
// the same folder as the server: ULS_USB_SIM_DIR, or the default one.
//
//   uls-simprobe attach [name]    plugs a probe in (default: the first free probeN)
//   uls-simprobe detach [name]    pulls one out (default: the last one attached)
//   uls-simprobe list             the attached probes, one a line

#include "platform/usbplug/SimUsbPlug.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    const char* env = std::getenv("ULS_USB_SIM_DIR");
    const std::string folder = env && *env ? env : SimUsbPlug::DefaultFolder();
    const std::string command = argc > 1 ? argv[1] : "";
    std::vector<std::string> names = SimUsbPlug::ReadProbes(folder);
    if (command == "list" && argc == 2) {
        for (const std::string& name : names)
            std::printf("%s\n", name.c_str());
        return 0;
    }
    if (command == "attach" && argc <= 3) {
        std::string name = argc == 3 ? argv[2] : "";
        for (int i = 1; name.empty(); ++i) {
            const std::string candidate = "probe" + std::to_string(i);
            if (std::find(names.begin(), names.end(), candidate) == names.end())
                name = candidate;
        }
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    } else if (command == "detach" && argc <= 3) {
        if (names.empty()) {
            std::fprintf(stderr, "uls-simprobe: no simulated probe is attached\n");
            return 1;
        }
        const std::string name = argc == 3 ? argv[2] : names.back();
        auto it = std::find(names.begin(), names.end(), name);
        if (it == names.end()) {
            std::fprintf(stderr, "uls-simprobe: %s is not attached\n", name.c_str());
            return 1;
        }
        names.erase(it);
    } else {
        std::fprintf(stderr, "usage: uls-simprobe attach [name] | detach [name] | list\n");
        return 2;
    }
    if (!SimUsbPlug::WriteProbes(folder, names)) {
        std::fprintf(stderr, "uls-simprobe: cannot write %s/probes\n", folder.c_str());
        return 1;
    }
    // A name the bus cannot use is left out when the file is read.
    if (SimUsbPlug::ReadProbes(folder) != names) {
        std::fprintf(stderr, "uls-simprobe: a probe name takes letters, digits, '-' and '_' only\n");
        return 1;
    }
    return 0;
}
