#pragma once

#include "bm-mac/Bremmel-CEF/Native/IUserRoleChecker.h"

#include <string>

namespace bremmel
{

// The user is an administrator when one of the first groups the user and group databases give the
// user (room for 17) is named "admin".
class CUserRoleCheckerMac : public IUserRoleChecker
{
public:
    static const int kMaxGroups = 17;

    // The group that makes an administrator; "admin" on macOS.
    explicit CUserRoleCheckerMac(std::string adminGroupName = "admin");

    bool isCurrentUserAdmin() override;

private:
    std::string m_adminGroupName;
};

} // namespace bremmel
