#pragma once

#include <json/value.h>

#include <mutex>
#include <string>
#include <vector>

namespace fake_service
{

class FakeService;

// One attachment the helpdesk received.
struct HelpdeskUpload
{
    std::string fileName;    // the "filename" query value, decoded
    std::string contentType; // as sent
    std::string bytes;
    std::string token; // handed back to the uploader
};

// The helpdesk's REST API on the double: "POST /api/v2/uploads.json?filename=..." takes an attachment
// and answers its token; "POST /api/v2/requests.json" opens a request that must name the requester,
// a subject and a comment whose uploads are tokens handed out before (otherwise 422, as the helpdesk
// answers an invalid record). Both calls are anonymous. Construct after the service and destroy after
// it stopped; the routes refer to this object. m_mutex guards the lists.
class HelpdeskRoutes
{
public:
    explicit HelpdeskRoutes(FakeService& service);
    HelpdeskRoutes(const HelpdeskRoutes&) = delete;
    HelpdeskRoutes& operator=(const HelpdeskRoutes&) = delete;

    std::vector<HelpdeskUpload> uploads() const;
    // The "request" objects of the requests opened, in order.
    std::vector<Json::Value> requests() const;

private:
    mutable std::mutex m_mutex;
    std::vector<HelpdeskUpload> m_uploads;
    std::vector<Json::Value> m_requests;
};

} // namespace fake_service
