#include "tools/fake-service/FaultScript.h"

#include "tools/fake-service/ServiceExchange.h"

namespace fake_service
{

namespace
{

bool pathMatches(const std::string& pattern, const std::string& path)
{
    if (!pattern.empty() && pattern.back() == '*')
        return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == path;
}

std::vector<std::string> splitDotted(const std::string& dotted)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    while (true)
    {
        const std::size_t dot = dotted.find('.', start);
        names.push_back(dotted.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            return names;
        start = dot + 1;
    }
}

// The object holding the last name of the path, or null when a step is missing.
Json::Value* parentOf(Json::Value& root, const std::vector<std::string>& names, bool create)
{
    Json::Value* node = &root;
    for (std::size_t i = 0; i + 1 < names.size(); ++i)
    {
        if (!node->isObject())
            return nullptr;
        if (!node->isMember(names[i]) && !create)
            return nullptr;
        node = &(*node)[names[i]];
        if (node->isNull() && create)
            *node = Json::Value(Json::objectValue);
    }
    return node->isObject() || (create && node->isNull()) ? node : nullptr;
}

} // namespace

void FaultScript::set(const std::string& method, const std::string& path, const Fault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_entries)
    {
        if (entry.method == method && entry.path == path)
        {
            entry.fault = fault;
            return;
        }
    }
    m_entries.push_back(Entry{method, path, fault});
}

void FaultScript::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

std::optional<Fault> FaultScript::take(const std::string& method, const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
    {
        if ((!it->method.empty() && it->method != method) || !pathMatches(it->path, path))
            continue;
        Fault fault = it->fault;
        if (it->fault.times > 0 && --it->fault.times == 0)
            m_entries.erase(it);
        return fault;
    }
    return std::nullopt;
}

void FaultScript::apply(const Fault& fault, ServiceReply& reply)
{
    if (reply.isJson)
    {
        for (const auto& dotted : fault.removeMembers)
        {
            const auto names = splitDotted(dotted);
            if (Json::Value* parent = parentOf(reply.json, names, false))
                parent->removeMember(names.back());
        }
        for (const auto& member : fault.setMembers)
        {
            const auto names = splitDotted(member.first);
            if (Json::Value* parent = parentOf(reply.json, names, true))
                (*parent)[names.back()] = member.second;
        }
    }
    if (fault.body)
    {
        const std::string type = reply.contentType;
        reply.setBytes(reply.status, *fault.body, type);
    }
}

} // namespace fake_service
