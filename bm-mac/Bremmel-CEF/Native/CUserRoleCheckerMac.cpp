#include "bm-mac/Bremmel-CEF/Native/CUserRoleCheckerMac.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace bremmel
{

namespace
{

// The name of the group, or empty when the group database has none for it.
std::string groupName(gid_t gid)
{
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    while (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    return found && found->gr_name ? std::string(found->gr_name) : std::string();
}

} // namespace

IUserRoleChecker* IUserRoleChecker::create()
{
    return new CUserRoleCheckerMac;
}

CUserRoleCheckerMac::CUserRoleCheckerMac(std::string adminGroupName) : m_adminGroupName(std::move(adminGroupName)) {}

bool CUserRoleCheckerMac::isCurrentUserAdmin()
{
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* user = nullptr;
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &user) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);

    gid_t groups[kMaxGroups];
    int count = 0;
    if (user && user->pw_name)
    {
        count = kMaxGroups;
        // With more groups than room the call answers -1 and the count it would need; the room
        // holds the first ones either way.
        if (getgrouplist(user->pw_name, user->pw_gid, groups, &count) < 0 && count > kMaxGroups)
            count = kMaxGroups;
    }
    else
    {
        count = getgroups(kMaxGroups, groups);
    }
    if (count <= 0)
        return false;
    if (count > kMaxGroups)
        count = kMaxGroups;
    for (int i = 0; i < count; ++i)
    {
        if (groupName(groups[i]) == m_adminGroupName)
            return true;
    }
    return false;
}

} // namespace bremmel
