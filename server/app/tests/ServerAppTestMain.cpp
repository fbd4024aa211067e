#include "resources/ProbeBundle.h"
#include "server/tests/NetTestSupport.h"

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
    // Every test here binds the management port 5000 or runs the program, which binds all of
    // the fixed ports: the whole run holds the fixed-port lock.
    nettest::FixedPortLock portLock;
    if (!portLock.isLocked())
        return 1;
    // The probe start-up copies the bundle out of the program's resources.
    ProbeBundle::Register();
    ::testing::InitGoogleTest(&argc, argv);
    const int code = RUN_ALL_TESTS();
    ProbeBundle::Unregister();
    return code;
}
