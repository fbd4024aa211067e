// Runs the network-settings stand-in as a process of its own:
//   netsettings_standin [--port N] [--refuse] NAME=ADDRESS,SUBNET,GATEWAY ...
// Interfaces not listed are reported at 0.0.0.0.

#include "platform/netsettings/NetSettingsStandIn.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

// Arguments are applied in order as they are parsed, and listening starts only after the loop, so
// the first client already meets the full table. Exit code 2 means a bad argument, 1 a port that
// cannot be bound.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    NetSettingsStandIn service;
    quint16 port = NetSettingsStandIn::DefaultPort;
    QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // A trailing --port without a value falls to the last branch, where the missing '=' makes
        // it a usage error.
        if (arg == "--port" && i + 1 < args.size()) {
            bool ok = false;
            port = args[++i].toUShort(&ok);
            if (!ok) {
                err << "bad port: " << args[i] << "\n";
                return 2;
            }
        } else if (arg == "--refuse") {
            service.SetAcceptSetIp(false);
        } else {
            // A=x,y,z gives eq 1 and three values; eq 0 would mean an empty name. The values
            // themselves are not checked.
            const int eq = arg.indexOf('=');
            const QStringList values = arg.mid(eq + 1).split(',');
            if (eq <= 0 || values.size() != 3) {
                err << "usage: netsettings_standin [--port N] [--refuse] NAME=ADDRESS,SUBNET,GATEWAY ...\n";
                return 2;
            }
            service.SetInterface(arg.left(eq), values[0], values[1], values[2]);
        }
    }
    if (!service.Start(port)) {
        err << "cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    return app.exec();
}
