#pragma once

#include "hwlink/ProbesIntf.h"

class KComLinkPci;
class PciIntf;

// Box mode: the capture units of the box's PCIe boards, reached over the PCIe link.
class ProbesIntfRemote : public ProbesIntf
{
    Q_OBJECT
public:
    explicit ProbesIntfRemote(QObject* parent = nullptr);
    ~ProbesIntfRemote() override;

    // Creates the PCIe link and opens it: the boards are detected and their channels opened.
    VelRes Open() override;
    // Deletes the link with its channels.
    void Close() override;
    // The KCom encoder of the PCIe channel with that number; null without such a channel.
    KComIntf* GetKComIntf(quint32 channelNr) override;
    // Probe firmware pages exist only for USB probes.
    VelRes WriteFirmwarePage(quint32 target, bool start, bool last, quint32 address,
                             const QByteArray& data) override;
    bool isLocal() const override { return false; }

    // Null until Open.
    PciIntf* getPciIntf() const;

private:
    KComLinkPci* link = nullptr; // owned
};
