// The main road's program: the client-mode and box-mode roads against the programs it starts
// itself, or the client-mode road against a running server (--address).

#include "e2e/RoadOptions.h"
#include "server/tests/NetTestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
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
    const e2e::RoadOptions& options = e2e::RoadOptions::Current();
    std::unique_ptr<nettest::FixedPortLock> portLock;
    if (options.external) {
        // Only the client-mode road can be pointed at someone's server.
        if (::testing::GTEST_FLAG(filter) == "*")
            ::testing::GTEST_FLAG(filter) = "ClientRoad*";
        std::printf("The client-mode road against %s.\n", options.server.Text().c_str());
    } else {
        // The programs it starts bind the fixed ports.
        portLock = std::make_unique<nettest::FixedPortLock>();
        if (!portLock->isLocked()) {
            std::fprintf(stderr, "the fixed-port lock %s was not given\n",
                         nettest::FixedPortLock::FileName().toUtf8().constData());
            return 1;
        }
    }
    return RUN_ALL_TESTS();
}
