// Gives every server test an application object whose per-user data folder
// is a temporary one, so no test ever writes into the real user's folders.
// A global environment rather than a main() of its own, so that the tests of
// this folder keep working whichever file provides main().

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

class ServerTestEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        home = std::make_unique<QTemporaryDir>();
        qputenv("HOME", home->path().toUtf8());
        qputenv("XDG_DATA_HOME", (home->path() + "/data").toUtf8());
        qputenv("XDG_CONFIG_HOME", (home->path() + "/config").toUtf8());
        if (!QCoreApplication::instance()) {
            app = std::make_unique<QCoreApplication>(argc, argv);
        }
    }

    void TearDown() override
    {
        app.reset();
        home.reset();
    }

private:
    int argc = 1;
    char name[16] = "server_tests";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<QCoreApplication> app;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ServerTestEnvironment);

} // namespace
