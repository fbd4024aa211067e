#include "hwlink/usb/UsbDriverIntf.h"

#include "hwlink/msg/HwCmd.h"
#include "hwlink/msg/HwMsg.h"

#include <mutex>

UsbDriverIntf::UsbDriverIntf(QObject* parent) : LoggingQObject(parent)
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<HwCmd*>("HwCmd*");
        qRegisterMetaType<HwMsg*>("HwMsg*");
    });
}

void UsbDriverIntf::HwCmdDataSlot(HwCmd* cmd)
{
    emit HwCmdSignal(cmd);
    delete cmd;
}

void UsbDriverIntf::HwMsgDataSlot(HwMsg* msg)
{
    emit HwMsgSignal(msg);
    delete msg;
}
