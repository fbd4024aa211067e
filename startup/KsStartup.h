#pragma once

#include "base/LoggingQObject.h"
#include "base/VelRes.h"
#include "startup/KsStartupCfg.h"
#include "startup/KsStartupFeedback.h"

#include <memory>

// Brings up the hardware that StartUp.cfg names: prepares the configuration (the USB probe
// bundle in client mode), reads the file, attaches the hardware and, when asked, configures
// the boards. Made, run once and deleted by the server; the parsed configuration answers the
// DRP folder queries until then.
class KsStartup : public LoggingQObject
{
    Q_OBJECT
public:
    explicit KsStartup(QObject* parent = nullptr);
    ~KsStartup() override;

    // Each step runs only while the result holds no error. The feedback is the caller's and is
    // never cleared here.
    VelRes Run(bool configureBoards, KsStartupFeedback* feedback);

    // The DRP folder of the USB probe (the first UsbDevice entry's first Fpga entry).
    QString getTransceiverDrpFolder() const;
    // The first DRP folder of the PciSlot entries with that bus text.
    QString getTransceiverDrpFolder(const QString& pciBus) const;

signals:
    // The board configuration ended without a reboot to program.
    void Done();

protected:
    virtual std::unique_ptr<KsStartupCfg> CreateCfg() = 0;
    virtual VelRes AttachHardware() = 0;
    virtual VelRes ConfigureBoards(KsStartupFeedback* feedback) = 0;

    KsStartupCfg* getCfg() const { return cfg.get(); }

private:
    VelRes ReadStartupCfg();

    std::unique_ptr<KsStartupCfg> cfg;
};
