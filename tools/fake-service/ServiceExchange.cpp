/*
 * Reads headers and JSON out of a request and fills a reply in one of two forms, JSON or raw
 * bytes. Each setter replaces status, content type and both body forms together, so the last one
 * called wins. wireBody() then picks the form by isJson; the reply's header list is left alone.
 */
#include "tools/fake-service/ServiceExchange.h"

#include <json/reader.h>
#include <json/writer.h>

#include <Poco/String.h>

#include <memory>

namespace fake_service
{

std::string ServiceRequest::header(const std::string& name) const
{
    for (const auto& header : headers)
    {
        if (Poco::icompare(header.first, name) == 0)
            return header.second;
    }
    return std::string();
}

bool ServiceRequest::hasHeader(const std::string& name) const
{
    for (const auto& header : headers)
    {
        if (Poco::icompare(header.first, name) == 0)
            return true;
    }
    return false;
}

bool ServiceRequest::jsonBody(Json::Value& out) const
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    Json::Value value;
    // An array or a bare number parses but is refused too. Parsing into a local value leaves the
    // caller's out untouched on failure.
    if (!reader->parse(body.data(), body.data() + body.size(), &value, &errors) || !value.isObject())
        return false;
    out = value;
    return true;
}

void ServiceReply::setJson(int code, const Json::Value& value)
{
    status = code;
    isJson = true;
    json = value;
    contentType = "application/json";
    body.clear();
}

void ServiceReply::setError(int code, const std::string& type, const std::string& message)
{
    Json::Value value(Json::objectValue);
    value["type"] = type;
    value["message"] = message;
    setJson(code, value);
}

void ServiceReply::setBytes(int code, std::string bytes, const std::string& type)
{
    status = code;
    isJson = false;
    json = Json::Value();
    contentType = type;
    body = std::move(bytes);
}

std::string ServiceReply::wireBody() const
{
    if (!isJson)
        return body;
    Json::StreamWriterBuilder builder;
    // An empty indentation makes jsoncpp write the value on one line.
    builder["indentation"] = "";
    return Json::writeString(builder, json) + "\n";
}

} // namespace fake_service
