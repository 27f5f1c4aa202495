#include "bm-mac/Bremmel-CEF/Native/CUserRoleCheckerMac.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

using bremmel::CUserRoleCheckerMac;
using bremmel::IUserRoleChecker;

// The names of the current user's groups as the user and group databases give them.
std::set<std::string> currentUserGroupNames()
{
    std::set<std::string> names;
    const passwd* user = getpwuid(getuid());
    if (!user)
        return names;
    std::vector<gid_t> groups(256);
    int count = static_cast<int>(groups.size());
    if (getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) < 0)
        return names;
    for (int i = 0; i < count; ++i)
    {
        if (const group* g = getgrgid(groups[i]))
            names.insert(g->gr_name);
    }
    return names;
}

TEST(CUserRoleCheckerMacTest, AUserIsAnAdministratorExactlyWhenInTheGroupOfThatName)
{
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    const group* primary = getgrgid(user->pw_gid);
    ASSERT_NE(primary, nullptr);
    EXPECT_TRUE(CUserRoleCheckerMac(primary->gr_name).isCurrentUserAdmin());
    EXPECT_FALSE(CUserRoleCheckerMac("no-such-group-here").isCurrentUserAdmin());

    // A group that exists but does not hold the user, and a name that differs only in case.
    const std::set<std::string> mine = currentUserGroupNames();
    setgrent();
    std::string foreign;
    while (const group* g = getgrent())
    {
        if (!mine.count(g->gr_name))
        {
            foreign = g->gr_name;
            break;
        }
    }
    endgrent();
    if (!foreign.empty())
    {
        EXPECT_FALSE(CUserRoleCheckerMac(foreign).isCurrentUserAdmin()) << foreign;
    }
    std::string upper = primary->gr_name;
    for (char& c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (upper != primary->gr_name && !mine.count(upper))
    {
        EXPECT_FALSE(CUserRoleCheckerMac(upper).isCurrentUserAdmin());
    }
}

TEST(CUserRoleCheckerMacTest, ThePlatformCheckerLooksForTheAdminGroup)
{
    const std::unique_ptr<IUserRoleChecker> checker(IUserRoleChecker::create());
    ASSERT_NE(dynamic_cast<CUserRoleCheckerMac*>(checker.get()), nullptr);
    const std::set<std::string> mine = currentUserGroupNames();
    // Only the first 17 groups count; a user with fewer is judged on all of them.
    if (mine.size() <= static_cast<std::size_t>(CUserRoleCheckerMac::kMaxGroups))
    {
        EXPECT_EQ(checker->isCurrentUserAdmin(), mine.count("admin") == 1);
    }
}

} // namespace
