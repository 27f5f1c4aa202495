#pragma once

#include <map>
#include <mutex>
#include <string>

namespace fake_service
{

class FakeService;

// The account calls on the double: "POST /login" answers an auth token for a known user and password;
// with that token in "x-bm-auth-token", "POST /api/v2/bucket/message" creates a bucket and
// "POST /api/v2/bucket/{bucketId}/files" announces files in it (each with a pre-signed PUT URL of the
// double); "POST /api/v2/bucket/{bucketId}/status" sets a bucket's status with the bucket's token.
// Construct after the service and destroy after it stopped; the routes refer to this object.
// m_mutex guards the users and tokens.
class AccountRoutes
{
public:
    explicit AccountRoutes(FakeService& service);
    AccountRoutes(const AccountRoutes&) = delete;
    AccountRoutes& operator=(const AccountRoutes&) = delete;

    void addUser(const std::string& userId, const std::string& password);
    // The auth tokens handed out so far, by user.
    std::map<std::string, std::string> authTokens() const;

private:
    bool knownAuthToken(const std::string& token) const;

    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_passwords;
    std::map<std::string, std::string> m_authTokens;
    unsigned m_nextToken = 1;
};

} // namespace fake_service
