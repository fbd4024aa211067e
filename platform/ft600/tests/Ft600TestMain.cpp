#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // The bus is chosen at the first FT600 call.
    setenv("ULS_USB", "sim", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
