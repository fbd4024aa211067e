#pragma once

#include <QString>

// The application folder "<per-user application data>/halvern/<version>" (kVelVersion);
// its "cfg" folder holds the configuration and state files.
QString KsAppFolder();
QString KsCfgFolder();
