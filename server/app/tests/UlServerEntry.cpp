/*
 * Passes the process arguments straight to UlServerMain and returns its result as exit code.
 */
#include "server/app/UlServerMain.h"

int main(int argc, char* argv[])
{
    return UlServerMain(argc, argv);
}
