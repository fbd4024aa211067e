// The main road's program: the client-mode and box-mode roads against the programs it starts
// itself, or the client-mode road against a running server (--address).

#include "e2e/RoadOptions.h"
#include "testsupport/TestPorts.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::string error;
    if (!e2e::RoadOptions::Take(argc, argv, e2e::RoadOptions::Current(), error)) {
        std::fprintf(stderr, "%s\n%s", error.c_str(), e2e::RoadOptions::Usage());
        return 2;
    }
    QCoreApplication app(argc, argv);
    e2e::RoadOptions& options = e2e::RoadOptions::Current();
    if (options.external) {
        // Only the client-mode road can be pointed at someone's server.
        if (::testing::GTEST_FLAG(filter) == "*")
            ::testing::GTEST_FLAG(filter) = "ClientRoad*";
        std::printf("The client-mode road against %s.\n", options.server.Text().c_str());
    } else {
        // The programs it starts serve on this program's own ports.
        options.server.port = nettest::TestPorts().management;
    }
    return RUN_ALL_TESTS();
}
