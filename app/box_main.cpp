// UlServerBox program entry: the box's build of the server, the server object in box mode
// (UlServerMain). Like UlServer, it alone links the GUI half of the base.

#include "app/KarvoServer.h"
#include "app/UlServerMain.h"
#include "gui/VelBaseIcons.h"
#include "gui/VelMsgBoxGuiWorker.h"

int main(int argc, char* argv[])
{
    VelMsgBoxGuiWorker::Provide();
    VelBaseIcons::Register();
    const int code = UlServerMain(argc, argv, KarvoServer::kRunModeBox);
    VelBaseIcons::Unregister();
    return code;
}
