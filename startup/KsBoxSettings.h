#pragma once

#include "startup/SwUpdateTiming.h"

#include <QString>

// Settings of the box's board start-up that only the box's administrator sets: the file
// "KsBoxCfg.ini" next to the executable, in the form of KsDbgCfg.ini (one "<key> = <value>" a
// line). Clients reach neither that folder nor these values: nothing of a client request or of
// StartUp.cfg (which clients can write) changes what program runs or where the server connects.
//
//   LabToolPath       absolute path of the FPGA vendor's lab tool
//   HwServerAddress   the lab tool's hardware server, host:port, written as the tool names it
//   DirectorEndpoint  the director service, IPv4 loopback address:port
//
// A key that is absent keeps its default; a value that is present but malformed is kept as
// written, and the update that needs it refuses to run with an error naming it.
class KsBoxSettings
{
public:
    static constexpr const char* kFileName = "KsBoxCfg.ini";

    QString labToolPath = "/CAD/Xilinx/Vivado_Lab/current/bin/vivado_lab";
    QString hwServerAddress = "localhost:3121";
    QString directorEndpoint = "127.0.0.1:4999";

    // Fixed limits, not read from the file.
    int labToolTimeoutMs = 15 * 60 * 1000; // the lab tool is killed past it
    int directorRestartTimeoutMs = 30000;  // deadline of the director's Restart stream
    SwUpdateTiming swUpdateTiming;

    // The file next to the executable.
    static KsBoxSettings Load();
    static KsBoxSettings LoadFile(const QString& path);

    // Empty when the value is usable, else what is wrong with it.
    QString LabToolPathProblem() const;
    QString HwServerAddressProblem() const;
    QString DirectorEndpointProblem() const;
};
