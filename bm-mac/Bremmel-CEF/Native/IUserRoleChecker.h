#pragma once

namespace bremmel
{

// Answers whether the current user administers the machine (for the automatic update decision).
class IUserRoleChecker
{
public:
    virtual ~IUserRoleChecker() = default;
    // A new platform checker, owned by the caller.
    static IUserRoleChecker* create();
    virtual bool isCurrentUserAdmin() = 0;
};

} // namespace bremmel
