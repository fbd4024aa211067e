#pragma once

#include <QString>

class PciBoardAccess;

// The PCIe boards found by board detection.
class PciIntf
{
public:
    virtual ~PciIntf() = default;
    virtual bool HasChannels() const { return channels > 0; }
    void setChannelCount(int value) { channels = value; }
    // The driver of the detected board whose PCI address is the text; null when none.
    virtual PciBoardAccess* FindChannel(const QString& pciBus) const
    {
        Q_UNUSED(pciBus);
        return nullptr;
    }

private:
    int channels = 0;
};
