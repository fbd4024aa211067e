/*
 * Re-emits commands and messages and deletes each one when the emit returns, so receivers must be
 * connected directly and keep no pointer.
 */
#include "hwlink/UsbDriverIntf.h"

#include "hwlink/HwCmd.h"
#include "hwlink/HwMsg.h"

#include <mutex>

UsbDriverIntf::UsbDriverIntf(QObject* parent) : LoggingQObject(parent)
{
    // The type registration that queued connections need is global, so once per process is enough.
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
