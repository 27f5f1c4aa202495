/*
 * Stores copies of received requests behind a mutex and answers lookups on them. A request is
 * trimmed to the body limit as it is recorded, and the readers return copies, so a caller can walk
 * a result while other threads go on recording.
 */
#include "tools/fake-service/RequestRecorder.h"

#include <Poco/String.h>

namespace fake_service
{

std::string RecordedRequest::path() const
{
    // Without a "?" find gives npos, and substr then returns the whole target.
    return target.substr(0, target.find('?'));
}

// Names compare without regard to case and the first match wins. An absent header and an empty one
// both give "", so hasHeader is needed to tell them apart.
std::string RecordedRequest::header(const std::string& name) const
{
    for (const auto& h : headers)
    {
        if (Poco::icompare(h.first, name) == 0)
            return h.second;
    }
    return std::string();
}

bool RecordedRequest::hasHeader(const std::string& name) const
{
    for (const auto& h : headers)
    {
        if (Poco::icompare(h.first, name) == 0)
            return true;
    }
    return false;
}

std::string RecordedRequest::raw() const
{
    std::string text = method + " " + target + " " + version + "\r\n";
    for (const auto& h : headers)
        text += h.first + ": " + h.second + "\r\n";
    text += "\r\n";
    text += body;
    return text;
}

void RequestRecorder::record(RecordedRequest request)
{
    // Only body is cut; bodySize stays as the caller set it.
    if (request.body.size() > m_bodyLimit)
        request.body.resize(m_bodyLimit);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(std::move(request));
}

std::vector<RecordedRequest> RequestRecorder::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<RecordedRequest> RequestRecorder::requestsTo(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<RecordedRequest> result;
    for (const auto& r : m_requests)
    {
        if (r.path() == path)
            result.push_back(r);
    }
    return result;
}

std::size_t RequestRecorder::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}

void RequestRecorder::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

} // namespace fake_service
