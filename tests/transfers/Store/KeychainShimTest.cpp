#include "shims/keychain/Keychain.h"
#include "tests/support/TempDir.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using keychain_shim::Status;

namespace
{

std::vector<std::string> listDir(const std::string& folder)
{
    std::vector<std::string> names;
    Poco::File(folder).list(names);
    return names;
}

// A user id that is not ours, for entries "planted" by someone else (chown needs root).
const uid_t kOtherUser = 65534;

class KeychainShimTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = m_dir.path() + "/deeper/keychain";
        keychain_shim::setStoreFolder(m_folder);
    }
    void TearDown() override { keychain_shim::setStoreFolder(""); }

    // The file an item is kept in (the only file of the folder after one add).
    std::string onlyItem() const
    {
        std::vector<std::string> names = listDir(m_folder);
        return names.size() == 1 ? m_folder + "/" + names[0] : std::string();
    }
    static mode_t modeOf(const std::string& path)
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000;
    }

    bremmel_test::TempDir m_dir;
    std::string m_folder;
};

// Restores an environment variable when the scope ends.
class ScopedEnv
{
public:
    explicit ScopedEnv(const char* name) : m_name(name)
    {
        const char* value = std::getenv(name);
        m_had = value != nullptr;
        if (m_had)
            m_value = value;
        ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_had)
            ::setenv(m_name, m_value.c_str(), 1);
    }

private:
    const char* m_name;
    bool m_had = false;
    std::string m_value;
};

} // namespace

TEST_F(KeychainShimTest, ASecretIsAddedOnceIntoAPrivateFolderAndFoundAgain)
{
    std::string secret = "unchanged";
    EXPECT_EQ(keychain_shim::findGenericPassword("service", "account", secret), Status::ItemNotFound);
    EXPECT_EQ(secret, "unchanged");

    const std::string first("\x00\x01 binary \xff", 12);
    EXPECT_EQ(keychain_shim::addGenericPassword("service", "account", first), Status::Success);
    EXPECT_EQ(modeOf(m_folder), 0700u);
    EXPECT_EQ(modeOf(onlyItem()), 0600u);
    EXPECT_EQ(keychain_shim::addGenericPassword("service", "account", "second"), Status::DuplicateItem);
    EXPECT_EQ(keychain_shim::addGenericPassword("service", "../other account", "third"), Status::Success);

    std::string note = "stale";
    ASSERT_EQ(keychain_shim::findGenericPassword("service", "account", secret, &note), Status::Success);
    EXPECT_EQ(secret, first);
    EXPECT_EQ(note, "");
    ASSERT_EQ(keychain_shim::findGenericPassword("service", "../other account", secret), Status::Success);
    EXPECT_EQ(secret, "third");

    keychain_shim::setStoreFolder("");
    EXPECT_NE(keychain_shim::storeFolder(), m_folder);
}

// A secret someone else could have planted or read is refused, with a note that says which and why;
// the caller's text is left alone and nothing replaces the refused secret.
TEST_F(KeychainShimTest, ASecretOpenToOthersOrNotTheUsersOwnIsRefused)
{
    struct Case
    {
        const char* name;
        mode_t mode;
        bool otherOwner;
        const char* noteWords;
    } cases[] = {
        {"readable by others", 0644, false, "is open to other users"},
        {"writable by the group", 0620, false, "is open to other users"},
        {"planted by another user", 0600, true, "belongs to another user"},
        {"planted by another user, readable by all", 0644, true, "belongs to another user"},
    };
    for (const Case& c : cases)
    {
        if (c.otherOwner && ::geteuid() != 0)
            continue; // only root can give a file to another user
        bremmel_test::TempDir dir;
        m_folder = dir.path() + "/keychain";
        keychain_shim::setStoreFolder(m_folder);
        ASSERT_EQ(keychain_shim::addGenericPassword("s", "a", "planted key"), Status::Success);
        const std::string item = onlyItem();
        ASSERT_EQ(::chmod(item.c_str(), c.mode), 0);
        if (c.otherOwner)
        {
            ASSERT_EQ(::chown(item.c_str(), kOtherUser, kOtherUser), 0);
        }

        std::string secret = "mine";
        std::string note;
        EXPECT_EQ(keychain_shim::findGenericPassword("s", "a", secret, &note), Status::Refused) << c.name;
        EXPECT_EQ(secret, "mine") << c.name;
        EXPECT_NE(note.find(c.noteWords), std::string::npos) << c.name << ": " << note;
        EXPECT_NE(note.find(item), std::string::npos) << c.name << ": " << note;
        EXPECT_EQ(note.find("planted key"), std::string::npos) << note;
        EXPECT_EQ(keychain_shim::addGenericPassword("s", "a", "other"), Status::DuplicateItem) << c.name;
    }

    // A link in place of the secret is not followed.
    bremmel_test::TempDir dir;
    m_folder = dir.path() + "/keychain";
    keychain_shim::setStoreFolder(m_folder);
    ASSERT_EQ(keychain_shim::addGenericPassword("s", "b", "real"), Status::Success);
    const std::string real = onlyItem();
    ASSERT_EQ(keychain_shim::addGenericPassword("s", "a", "x"), Status::Success);
    std::vector<std::string> names = listDir(m_folder);
    for (const std::string& name : names)
    {
        if (m_folder + "/" + name != real)
        {
            ASSERT_EQ(::unlink((m_folder + "/" + name).c_str()), 0);
            ASSERT_EQ(::symlink(real.c_str(), (m_folder + "/" + name).c_str()), 0);
        }
    }
    std::string secret;
    std::string note;
    EXPECT_EQ(keychain_shim::findGenericPassword("s", "a", secret, &note), Status::Refused);
    EXPECT_NE(note.find("is a link"), std::string::npos) << note;
}

// The folder of the user's own with a loose mode is closed and used; one of another user's is refused
// for reading and writing alike, and nothing is written into it.
TEST_F(KeychainShimTest, AFolderOpenToOthersIsClosedAndAnotherUsersFolderIsRefused)
{
    ASSERT_EQ(keychain_shim::addGenericPassword("s", "a", "secret"), Status::Success);
    ASSERT_EQ(::chmod(m_folder.c_str(), 0777), 0);
    std::string secret;
    std::string note;
    ASSERT_EQ(keychain_shim::findGenericPassword("s", "a", secret, &note), Status::Success);
    EXPECT_EQ(secret, "secret");
    EXPECT_NE(note.find("was open to other users; its mode is now 0700"), std::string::npos) << note;
    EXPECT_EQ(modeOf(m_folder), 0700u);

    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder to another user";
    ASSERT_EQ(::chmod(m_folder.c_str(), 0777), 0);
    ASSERT_EQ(::chown(m_folder.c_str(), kOtherUser, kOtherUser), 0);
    secret = "mine";
    EXPECT_EQ(keychain_shim::findGenericPassword("s", "a", secret, &note), Status::Refused);
    EXPECT_EQ(secret, "mine");
    EXPECT_NE(note.find("belongs to another user"), std::string::npos) << note;
    EXPECT_EQ(keychain_shim::addGenericPassword("s", "new", "x", &note), Status::Refused);
    EXPECT_NE(note.find("belongs to another user"), std::string::npos) << note;
    EXPECT_EQ(listDir(m_folder).size(), 1u);
    EXPECT_EQ(modeOf(m_folder), 0777u);
}

// Without HOME the home of the password database is used, never a shared temporary folder.
TEST_F(KeychainShimTest, WithoutHomeThePasswordDatabasesHomeIsUsed)
{
    keychain_shim::setStoreFolder("");
    ScopedEnv home("HOME");
    ScopedEnv dir("BREMMEL_KEYCHAIN_DIR");
    const passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    ASSERT_NE(pw->pw_dir, nullptr);
    EXPECT_EQ(keychain_shim::storeFolder(), std::string(pw->pw_dir) + "/.config/bremmel/keychain");
    EXPECT_EQ(keychain_shim::storeFolder().rfind("/tmp", 0), std::string::npos);
}
