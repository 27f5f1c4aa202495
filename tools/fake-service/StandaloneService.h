#pragma once

#include "tools/fake-service/AccountRoutes.h"
#include "tools/fake-service/FakeService.h"
#include "tools/fake-service/HelpdeskRoutes.h"

#include <json/value.h>

#include <cstdint>

#include <string>
#include <utility>
#include <vector>

namespace fake_service
{

// The double as the `fake-service` program serves it: every route of FakeService, the helpdesk and
// account routes, and "GET /health" (200 {"status":"ok"} while serving). Users, buckets and stored
// files come from seed documents (or the program's options), so that what a test sets up in process
// can be set up from outside too. Stops the service before its routes go.
class StandaloneService
{
public:
    StandaloneService();
    ~StandaloneService();
    StandaloneService(const StandaloneService&) = delete;
    StandaloneService& operator=(const StandaloneService&) = delete;

    FakeService& service() { return m_service; }
    AccountRoutes& accounts() { return m_accounts; }

    // Adds the users and buckets a seed document names:
    //   {"users":   [{"userId": "ann@example.test", "password": "secret"}],
    //    "buckets": [{"id": "bucket-1", "token": "token-1", "status": "EDITING", "uploadAllowed": true,
    //                 "files": [{"id": "file-1", "content": "text"},
    //                           {"id": "file-2", "size": 10485760, "partSize": 5242880}]}]}
    // Every member but the ids, the token and the password may be left out. A file has its "content"
    // as text, or "size" bytes of a fixed pattern; with "partSize" it is stored in parts (with a
    // manifest). Checks the whole document first: on std::invalid_argument (naming the member at
    // fault) nothing was added.
    void seed(const Json::Value& document);
    // seed() with the JSON document in that file; std::invalid_argument when it cannot be read or parsed.
    void seedFile(const std::string& path);

    // Every route served, as (method, pattern).
    std::vector<std::pair<std::string, std::string>> routes();

    // The largest stored file a seed may ask for.
    static constexpr std::uint64_t kMaxSeedFileSize = 1ULL << 30;

private:
    FakeService m_service;
    HelpdeskRoutes m_helpdesk;
    AccountRoutes m_accounts;
};

} // namespace fake_service
