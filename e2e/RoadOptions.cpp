/*
 * Parses the road program's own arguments into a local set of options and hands them over only
 * when the whole command line is valid. The options of the run live in one shared instance that
 * the tests read.
 */
#include "e2e/RoadOptions.h"

#include <cstring>

namespace e2e {

bool RoadOptions::Take(int& argc, char** argv, RoadOptions& out, std::string& error)
{
    RoadOptions options;
    // Counts the arguments kept, starting with the program name. Unrecognised ones are moved to
    // the front, so for "prog --shut-down --foo" it ends at 2 with "--foo" in argv[1], which the
    // error below names.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        static const std::string address = "--address=";
        if (arg.compare(0, address.size(), address) == 0) {
            if (!ServerAddress::Parse(arg.substr(address.size()), options.server)) {
                error = "not an address of the form HOST:PORT: " + arg.substr(address.size());
                return false;
            }
            if (!options.server.IsLoopback()) {
                error =
                    "the notifications come back to a loopback port of this machine: the server runs here, "
                    "at 127.0.0.1 or localhost";
                return false;
            }
            options.external = true;
        } else if (arg == "--shut-down") {
            options.shutDown = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    if (kept > 1) {
        error = std::string("unknown option: ") + argv[1];
        return false;
    }
    // Checked after the loop so that the two options may come in either order.
    if (options.shutDown && !options.external) {
        error = "--shut-down goes with --address: a server the road starts is always shut down";
        return false;
    }
    // argc and out change only on success.
    argc = kept;
    out = options;
    return true;
}

const char* RoadOptions::Usage()
{
    return "uls_mainroad [gtest options] [--address=HOST:PORT [--shut-down]]\n"
           "  without --address: starts UlServer (and the box's programs) itself, with temporary\n"
           "    application folders and the simulated hardware, and runs both roads;\n"
           "  --address=HOST:PORT: runs the client-mode road against the UlServer whose\n"
           "    management port that is (for example 127.0.0.1:5000 of scripts/run-server.sh);\n"
           "  --shut-down: ends that server with ShutDown at the end of the road.\n";
}

RoadOptions& RoadOptions::Current()
{
    // Built at the first call and shared by all later ones, so what is assigned through the
    // reference is seen everywhere.
    static RoadOptions options;
    return options;
}

} // namespace e2e
