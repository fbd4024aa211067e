// UlServer program entry: the server object in client mode (server/app).

#include "server/app/UlServerMain.h"

int main(int argc, char* argv[])
{
    return UlServerMain(argc, argv);
}
