#pragma once

#include <QObject>

class PciChannel;

// Decodes a channel's data blocks on the channel's data-worker thread.
class PciChannelDataWorker : public QObject
{
    Q_OBJECT
public:
    explicit PciChannelDataWorker(PciChannel* channel) : channel(channel) {}

public slots:
    void HandlePciData(quint8* buffer, uint length);

private:
    PciChannel* channel; // not owned
};
