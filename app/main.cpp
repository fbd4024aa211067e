// UlServer program entry: the server object in client mode (UlServerMain). The program alone
// links the GUI half of the base: it registers the base icons and offers the message-box
// widgets, which the server never shows, since its dialogs stay off. It also registers the USB
// probe bundle that each probe start-up copies out.

#include "app/UlServerMain.h"
#include "gui/VelBaseIcons.h"
#include "gui/VelMsgBoxGuiWorker.h"
#include "resources/ProbeBundle.h"

int main(int argc, char* argv[])
{
    VelMsgBoxGuiWorker::Provide();
    VelBaseIcons::Register();
    ProbeBundle::Register();
    const int code = UlServerMain(argc, argv);
    ProbeBundle::Unregister();
    VelBaseIcons::Unregister();
    return code;
}
