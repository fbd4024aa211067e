#include "common/KsErrorTable.h"
#include "resources/ProbeBundle.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // The probes run on the simulated USB bus, chosen at the first FT600 call; the id counter
    // and the default logical units and sessions write into an application folder of the
    // test's own.
    setenv("ULS_USB", "sim", 1);
    QTemporaryDir home;
    // The simulated bus's own settings file plugs no probe in: each test plugs its own.
    setenv("ULS_USB_SIM_DIR", (home.path() + "/usb").toUtf8().constData(), 1);
    setenv("ULS_USB_SIM_PROBES", "0", 1);
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    QCoreApplication app(argc, argv);
    KsErrorTable::Table();
    // The probe start-up after an attach event copies the bundle out of the program's
    // resources.
    ProbeBundle::Register();
    ::testing::InitGoogleTest(&argc, argv);
    const int code = RUN_ALL_TESTS();
    ProbeBundle::Unregister();
    return code;
}
