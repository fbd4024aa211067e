#pragma once

// The program: creates the application and the server object in the run mode (client mode for
// UlServer, box mode for the box's build UlServerBox), starts it and runs the event loop.
// Returns the process exit code: 1 after SIGINT or SIGTERM, the event loop's code otherwise; a
// failed start ends the process at once with -1, as do ports of the environment's test setting
// ULS_TEST_PORTS that are not of its form.
int UlServerMain(int argc, char* argv[], int runMode = 2);
