#include "shims/keychain/Keychain.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(KeychainShimTest, ASecretIsAddedOnceIntoAPrivateFolderAndFoundAgain)
{
    bremmel_test::TempDir dir;
    const std::string folder = dir.path() + "/deeper/keychain";
    keychain_shim::setStoreFolder(folder);

    std::string secret = "unchanged";
    EXPECT_FALSE(keychain_shim::findGenericPassword("service", "account", secret));
    EXPECT_EQ(secret, "unchanged");

    const std::string first("\x00\x01 binary \xff", 12);
    EXPECT_TRUE(keychain_shim::addGenericPassword("service", "account", first));
    EXPECT_FALSE(keychain_shim::addGenericPassword("service", "account", "second"));
    EXPECT_TRUE(keychain_shim::addGenericPassword("service", "../other account", "third"));

    ASSERT_TRUE(keychain_shim::findGenericPassword("service", "account", secret));
    EXPECT_EQ(secret, first);
    ASSERT_TRUE(keychain_shim::findGenericPassword("service", "../other account", secret));
    EXPECT_EQ(secret, "third");

    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    keychain_shim::setStoreFolder("");
    EXPECT_NE(keychain_shim::storeFolder(), folder);
}
