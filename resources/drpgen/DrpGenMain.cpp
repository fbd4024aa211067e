// Writes the USB probe bundle's DRP files into the folder given (the build's drp_files target
// gives resources/probe_ul9m_1u_drp). The files are committed; a test checks that they are
// what this program writes.

#include "resources/drpgen/DrpFileGenerator.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: drpgen <folder>\n");
        return 2;
    }
    std::string error;
    if (!DrpFileGenerator::WriteAll(argv[1], error)) {
        std::fprintf(stderr, "drpgen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
