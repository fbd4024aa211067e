#pragma once

#include <QString>

// The ports of one server: those it binds and those of the services it reaches on its own
// machine. A default-made object holds the program's ports; a test that runs servers beside
// other tests gives each server ports of its own.
struct KsPorts
{
    static constexpr quint16 kManagement = 5000;
    static constexpr quint16 kFirstCapture = 6001;
    static constexpr quint16 kLastCapture = 7023;
    static constexpr quint16 kDiscovery = 61234;
    static constexpr quint16 kDiscoveryReply = 61235;
    static constexpr quint16 kNetSettings = 4000;

    quint16 management = kManagement;         // the management engine's gRPC server
    quint16 firstCapture = kFirstCapture;     // the hardware-unit engines take the lowest free port
    quint16 lastCapture = kLastCapture;       // of firstCapture..lastCapture
    quint16 discovery = kDiscovery;           // discovery requests, UDP and TCP
    quint16 discoveryReply = kDiscoveryReply; // discovery replies, by UDP to the asking host
    quint16 netSettings = kNetSettings;       // the box's network-settings service on 127.0.0.1

    // The environment variable of the test setting that moves a started program's ports:
    // "name=port" pairs separated by commas, with the names management, capture, discovery,
    // discoveryreply and netsettings; capture takes "first-last" (or a first port alone, the
    // range then as long as the program's). A port not named keeps its value.
    static constexpr const char* kTestEnvironment = "ULS_TEST_PORTS";

    // Applies text in the form above to these ports; false, with what is wrong in error and
    // the ports as they were, when it is not of that form.
    bool Apply(const QString& text, QString& error);
    // Every port in the form that Apply reads.
    QString ToText() const;

    bool operator==(const KsPorts& other) const;
    bool operator!=(const KsPorts& other) const { return !(*this == other); }
};
