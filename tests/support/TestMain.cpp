// The entry of every test executable: GoogleTest's, plus defaults that keep tests off the user's own
// files. Secrets the store seals under test go to a key folder inside the build tree, not under $HOME.

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("BREMMEL_KEYCHAIN_DIR", BREMMEL_TEST_KEYCHAIN_DIR, 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
