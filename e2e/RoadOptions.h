#pragma once

// The road program's own command line: with no option it starts the programs itself; with
// --address=HOST:PORT it runs the client-mode road against a server that runs already.

#include "e2e/RoadClient.h"

#include <string>

namespace e2e {

struct RoadOptions
{
    // A server of someone else's: what would change or end it beyond the road's own session
    // is left out unless asked for.
    bool external = false;
    ServerAddress server;
    // --shut-down: the road ends an external server with ShutDown too.
    bool shutDown = false;

    // Takes the road's options out of argv (gtest's have gone already); false and a message
    // for an option it does not know or a malformed address.
    static bool Take(int& argc, char** argv, RoadOptions& out, std::string& error);
    static const char* Usage();

    // The options of this run, set once by the main before any test runs.
    static RoadOptions& Current();
};

} // namespace e2e
