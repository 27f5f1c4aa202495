#pragma once

#include <map>
#include <stdexcept>
#include <string>

namespace macos_shim
{

// What the system's frameworks raise (an NSException): a name, a reason and user information.
class Exception : public std::runtime_error
{
public:
    Exception(std::string name, const std::string& reason, std::map<std::string, std::string> userInfo = {})
        : std::runtime_error(reason), m_name(std::move(name)), m_userInfo(std::move(userInfo))
    {}

    const std::string& name() const { return m_name; }
    const std::map<std::string, std::string>& userInfo() const { return m_userInfo; }
    // "{key = value; ...}", as the dictionary describes itself.
    std::string userInfoDescription() const
    {
        std::string text = "{";
        for (const auto& entry : m_userInfo)
            text += entry.first + " = " + entry.second + "; ";
        return text + "}";
    }

private:
    std::string m_name;
    std::map<std::string, std::string> m_userInfo;
};

} // namespace macos_shim
