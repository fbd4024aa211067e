// UlServerBox program entry: the box's build of the server, the server object in box mode
// (UlServerMain). Like UlServer, it alone links the GUI half of the base.

#include "base/gui/VelBaseIcons.h"
#include "base/gui/VelMsgBoxGuiWorker.h"
#include "server/app/KarvoServer.h"
#include "server/app/UlServerMain.h"

int main(int argc, char* argv[])
{
    VelMsgBoxGuiWorker::Provide();
    VelBaseIcons::Register();
    const int code = UlServerMain(argc, argv, KarvoServer::kRunModeBox);
    VelBaseIcons::Unregister();
    return code;
}
