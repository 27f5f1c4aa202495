#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fake_service
{

// One request as it arrived: request line, header lines in the order sent, body.
struct RecordedRequest
{
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;         // the first bytes of the body, up to the recorder's limit
    std::size_t bodySize = 0; // the whole body's length

    std::string path() const; // target without its query
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
    // The head and body rebuilt as sent: "METHOD target version\r\n", "Name: value\r\n" per header,
    // "\r\n", then the body.
    std::string raw() const;
};

// Keeps every request the double received, in arrival order, for tests to check the bytes sent.
// m_mutex guards the list.
class RequestRecorder
{
public:
    explicit RequestRecorder(std::size_t bodyLimit = 1024 * 1024) : m_bodyLimit(bodyLimit) {}

    void record(RecordedRequest request);
    std::vector<RecordedRequest> requests() const;
    // Requests whose path (without query) equals the given one.
    std::vector<RecordedRequest> requestsTo(const std::string& path) const;
    std::size_t count() const;
    void clear();
    std::size_t bodyLimit() const { return m_bodyLimit; }

private:
    const std::size_t m_bodyLimit;
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
};

} // namespace fake_service
