#pragma once

#include <Poco/URI.h>

#include <string>

namespace bm_transfers
{

// The proxy to use for a connection. The URI never carries user information: the user name and
// password travel in their own fields and are never logged.
struct ProxyConfig
{
    Poco::URI uri;
    std::string userName;
    std::string password;
};

} // namespace bm_transfers
