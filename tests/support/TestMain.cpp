// The entry of every test executable: GoogleTest's, plus defaults that keep tests off the user's own
// files. Secrets the store seals under test go to a key folder inside the build tree, not under $HOME.
//
// Each run works inside a private folder of its own: it is the working folder (so a log or database
// opened by a bare name, as the library's log is without an application folder, lands there and not
// where the run was started) and TMPDIR (so every TempDir, also those of death-test children that end
// without their destructors, lies inside it). The folder goes when the run passes; after a failure
// it is kept and named on stderr, logs and all.

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

int main(int argc, char** argv)
{
    setenv("BREMMEL_KEYCHAIN_DIR", BREMMEL_TEST_KEYCHAIN_DIR, 0);
    ::testing::InitGoogleTest(&argc, argv);

    // GoogleTest took the original working folder before main, for the children of death tests.
    bremmel_test::TempDir run;
    setenv("TMPDIR", run.path().c_str(), 1);
    if (chdir(run.path().c_str()) != 0)
    {
        std::perror("cannot enter the run folder");
        return 1;
    }

    const int result = RUN_ALL_TESTS();
    if (chdir("/") != 0)
        std::perror("cannot leave the run folder");
    if (result != 0)
    {
        run.keep();
        std::fprintf(stderr, "test files and logs kept in %s\n", run.path().c_str());
    }
    return result;
}
