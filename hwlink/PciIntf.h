#pragma once

// The PCIe boards found by board detection.
class PciIntf
{
public:
    virtual ~PciIntf() = default;
    virtual bool HasChannels() const { return channels > 0; }
    void setChannelCount(int value) { channels = value; }

private:
    int channels = 0;
};
