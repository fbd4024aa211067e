#include "resources/ProbeBundle.h"
#include "testsupport/TestPorts.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // Every application folder of the in-process server lies in Qt's test location.
    QStandardPaths::setTestModeEnabled(true);
    // USB probes come from a simulated bus of the run's own, with no probe plugged in unless a
    // test plugs one; the program started by the process tests inherits it.
    QTemporaryDir usb;
    setenv("ULS_USB", "sim", 1);
    setenv("ULS_USB_SIM_DIR", usb.path().toUtf8().constData(), 1);
    setenv("ULS_USB_SIM_PROBES", "0", 1);
    QCoreApplication app(argc, argv);
    // Every test here runs a server, in this process or as the program, on this test program's
    // ports: reserved now, before any test, so that a failed reservation ends the run at once.
    nettest::PortBlock::Base();
    // The probe start-up copies the bundle out of the program's resources.
    ProbeBundle::Register();
    ::testing::InitGoogleTest(&argc, argv);
    const int code = RUN_ALL_TESTS();
    ProbeBundle::Unregister();
    return code;
}
