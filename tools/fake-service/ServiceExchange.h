#pragma once

#include <json/value.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fake_service
{

class FakeService;

// One request as a route handler sees it: the path parameters and query decoded, the body whole.
struct ServiceRequest
{
    std::string method;
    std::string target;                             // as received: path and query, still encoded
    std::string path;                               // target without the query, still encoded
    std::string query;                              // after "?", still encoded
    std::map<std::string, std::string> params;      // route parameters, decoded
    std::map<std::string, std::string> queryValues; // decoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    FakeService* service = nullptr;

    // The first header of that name (case-insensitive); empty when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    // Parses the body as a JSON object; false when it is not one.
    bool jsonBody(Json::Value& out) const;
};

// The reply a handler builds. A JSON reply is written compact with a final line feed.
struct ServiceReply
{
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string contentType = "application/json";
    std::string body;
    bool isJson = false;
    Json::Value json;

    void setJson(int code, const Json::Value& value);
    // The service's error reply: {"message": ..., "type": ...}.
    void setError(int code, const std::string& type, const std::string& message);
    void setBytes(int code, std::string bytes, const std::string& type = "application/octet-stream");
    // The body as it goes on the wire (the JSON written out when isJson).
    std::string wireBody() const;
};

} // namespace fake_service
