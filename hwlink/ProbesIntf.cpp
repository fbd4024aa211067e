/*
 * Supplies the defaults that a variant builds on: opening and starting succeed without doing
 * anything, no encoder is found, and Init only stores pointers. The USB queries all derive from
 * one flag, so name, vendor id and product id are empty or zero together while no probe is held.
 */
#include "hwlink/ProbesIntf.h"

ProbesIntf::ProbesIntf(QObject* parent) : LoggingQObject(parent) {}

VelRes ProbesIntf::Open()
{
    return VelRes();
}

void ProbesIntf::Close()
{
    CloseUsbProbe();
}

VelRes ProbesIntf::Init(QList<RmHwUnit*>* hwUnitList, RmLogicalUnits* logicalUnitList,
                        RmUserSessions* sessions, RmSystemInfo* info)
{
    // Stored without a check, so null is accepted here and a variant has to test before it
    // dereferences.
    hwUnits = hwUnitList;
    logicalUnits = logicalUnitList;
    userSessions = sessions;
    systemInfo = info;
    return VelRes();
}

void ProbesIntf::HwMsgHandler(HwMsg*) {}

VelRes ProbesIntf::StartUp(const DrpFolderSource*)
{
    return VelRes();
}

KComIntf* ProbesIntf::GetKComIntf(quint32)
{
    return nullptr;
}

VelRes ProbesIntf::CloseUsbProbe()
{
    usbProbeOpen = false;
    return VelRes();
}

void ProbesIntf::GetUsbProbeState(bool& attached, bool& inUse, QString& name, quint32& vendorId,
                                  quint32& productId) const
{
    attached = usbProbeOpen;
    inUse = false;
    if (usbProbeOpen) {
        name = GetUsbProbeName();
        vendorId = GetUsbVendorId();
        productId = GetUsbProductId();
    }
}

QString ProbesIntf::GetUsbProbeName() const
{
    return usbProbeOpen ? QStringLiteral("Probe v2.0") : QString();
}

quint32 ProbesIntf::GetUsbVendorId() const
{
    return usbProbeOpen ? 0x0403 : 0;
}

quint32 ProbesIntf::GetUsbProductId() const
{
    return usbProbeOpen ? 0x601E : 0;
}
