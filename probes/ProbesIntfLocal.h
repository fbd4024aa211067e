#pragma once

#include "hwlink/usb/UsbIntf.h"
#include "probes/ProbesIntf.h"

#include <QFutureSynchronizer>
#include <QString>

#include <memory>
#include <mutex>

class UsbDriverIntf;

// Client mode: the one USB probe attached to this computer through its FT600 bridge. It turns
// each plug and unplug of the hot-plug watcher into a USB-probe event command for the server;
// when the server takes the probe into use it opens the probe's driver, runs the probe software
// on a virtual probe (key 0), asks it for its system information, builds the detected hardware
// unit, reconciles it with HwUnits.cfg as the box does with its boards (the same probe keeps
// its stored ids, logical units and sessions; another one gets the defaults), and writes flash
// images page by page.
//
// The id counter's file is kept from one start to the next, since the stored ids must not be
// handed out again.
//
// It plays the server's role for the USB probe: an attach takes the probe into use and runs
// its start-up (the start-up run, the resources loaded anew, the clients told) as a task of
// the global thread pool; a detach tells the clients, lets the capture ports (the router's
// receivers) and the link contexts go of the probe and closes it.
//
// Threads: the hot-plug handlers run on the main thread; OpenUsbProbe, CloseUsbProbe, the
// probe state and WriteFirmwarePage on the management engine's worker; Init and StartUp on
// the start-up task, the name query also there. A probe can go while its start-up runs, so
// taking it into and out of use is serialised: useMutex is held by every operation that
// creates, uses or deletes the driver or the virtual probe, always before the KCom command
// lock and the exchange's mutex.
class ProbesIntfLocal : public ProbesIntf
{
    Q_OBJECT
public:
    // The acknowledgement of a flash page.
    static constexpr unsigned long kFlashPageTimeoutMs = 300000;
    static constexpr int kFlashPageSize = 256;

    // The watcher is the platform's (the sysfs folder of USB devices, or the simulated bus's)
    // unless a test gives one of its own.
    explicit ProbesIntfLocal(QObject* parent = nullptr, std::unique_ptr<UsbIntf> watcher = nullptr);
    ~ProbesIntfLocal() override;

    // Makes the in-process link, opens it and starts the hot-plug watcher.
    VelRes Open() override;
    // Waits for a probe start-up in progress; then the virtual probe, the driver and the
    // watcher.
    void Close() override;
    // Reads the probe's system information into the model, then settles the three resource
    // files against it (SyncCfgFiles).
    VelRes Init(QList<RmHwUnit*>* hwUnits, RmLogicalUnits* logicalUnits, RmUserSessions* userSessions,
                RmSystemInfo* systemInfo) override;
    VelRes StartUp(KsStartup* startup) override;
    // One ProgramFlash command per 256 bytes, then a wait of up to five minutes for the
    // acknowledgement of the last: none, or a refusal, is 0x80036001 naming the target and the
    // image's address. The start and last flags of the request are not used.
    VelRes WriteFirmwarePage(quint32 target, bool start, bool last, quint32 address,
                             const QByteArray& data) override;
    KComIntf* GetKComIntf(qint32 key) override;
    bool isLocal() const override { return true; }

    // On an attach event: opens the driver of the first attached probe.
    VelRes OpenUsbProbe();
    // The virtual probe first (it uses the driver), then the driver.
    VelRes CloseUsbProbe();
    // attached: a driver is open; detached is always false. Without a driver the name and
    // ids stay as the caller set them. Returns attached.
    bool GetUsbProbeState(bool& attached, bool& detached, QString& name, quint32& vendorId,
                          quint32& productId) override;

    // The USB-probe events and their acknowledgements (KsUsbProbesIntf). An attach while a
    // probe is open replaces it; a failed open is logged. A detach's acknowledgement closes
    // the probe its notice named if that is still open, and nothing else.
    VelRes UsbProbeAttached() override;
    VelRes UsbProbeDetached() override;
    VelRes UsbProbeDetachedAck() override;
    QString GetUsbProbeName() const;
    // Each driver opened gets a new number: a probe start-up keeps the one it was started for,
    // so that it speaks only for that driver.
    quint64 getUsbOpening() const;
    // The name and ids of the driver opened as `opening`, read under one lock; false, and
    // nothing set, when that driver was closed since (a detach, its acknowledgement, or a
    // newer attach).
    bool GetOpenedUsbProbe(quint64 opening, QString& name, quint32& vendorId, quint32& productId) const;
    quint32 GetUsbVendorId() const;
    quint32 GetUsbProductId() const;

    int OnDeviceConnected(UsbIntf::Vendor vendor);
    int OnDeviceDisconnected(UsbIntf::Vendor vendor);

    UsbIntf* getHotPlug() const { return hotPlug.get(); }
    // The system-information wait, UsbTimeoutInMs of the debug settings unless set.
    void setSystemInfoTimeout(unsigned long ms) { systemInfoTimeoutMs = ms; }
    // The wait for each flash page's acknowledgement, kFlashPageTimeoutMs unless set.
    void setFlashPageTimeout(unsigned long ms) { flashPageTimeoutMs = ms; }

private:
    // The start-up of the probe opened as `opening`, on a thread of the global pool.
    void ProbeStartup(quint64 opening);
    // Logs the result's text once unless its last error is reported already.
    void LogIfUnreported(VelRes& res, VelLog::MessageType type);
    VelRes ReadSystemInfo();
    VelRes ExchangeSystemInfo();
    void BuildUsbUnit();
    // The same probe as HwUnits.cfg holds: the stored units, with the ids that the logical
    // units and sessions refer to, replace the detected ones, and LogicalUnits.cfg and
    // Sessions.cfg are loaded (each falls back to its defaults when it yields nothing).
    // Another probe, or a HwUnits.cfg that cannot be read: the three files are kept as
    // backups and rebuilt, one logical unit per sub-unit and one session per logical unit.
    void SyncCfgFiles();
    VelRes CloseUsbProbeLocked();

    std::unique_ptr<UsbIntf> hotPlug;
    mutable QMutex useMutex; // guards usbDriver and the virtual probe
    std::unique_ptr<UsbDriverIntf> usbDriver;
    quint64 openings = 0;   // under useMutex: drivers opened so far
    quint64 usbOpening = 0; // under useMutex: the number of usbDriver, 0 without one
    // Under useMutex: the opening that the last detach notice was about (0: no driver was
    // open); its acknowledgement closes that one only.
    quint64 detachNoticed = 0;
    unsigned long systemInfoTimeoutMs = 0;
    unsigned long flashPageTimeoutMs = kFlashPageTimeoutMs;
    // Held by a start-up's attach notice and by a detach from its notice to the probe's
    // release: the attach notice of a probe that went meanwhile is not sent after the detach.
    std::mutex usbEventMutex;
    // The start-ups on the global thread pool: Close waits for them.
    QFutureSynchronizer<void> startups;
};
