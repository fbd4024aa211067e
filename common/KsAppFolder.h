#pragma once

#include <QString>

// The application folder "<per-user application data>/halvern/2.1.0"; its
// "cfg" folder holds the configuration and state files.
QString KsAppFolder();
QString KsCfgFolder();
