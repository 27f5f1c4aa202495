/*
 * Turns a JSON query from a page into a call of a registered member function and sends the
 * returned JSON back. OnQuery refuses foreign frames, logs a masked form of the request, parses
 * it, looks the name up in the method table and answers through the callback. Derived handlers
 * fill that table with addMethodHandler, and a method must be there before its query arrives.
 * OnQuery returns true when it has answered the callback and false when it has left it untouched.
 */
#include "bm-mac/Bremmel-CEF/Bridge/CQueryHandlerBase.h"

#include "bm-mac/Bremmel-CEF/App/AppLog.h"
#include "bm-mac/Bremmel-CEF/Bridge/CQueryOriginFilter.h"

#include <json/json.h>

#include <exception>

namespace bremmel
{

namespace
{

const char* const kHidden = "(hidden)";

// Masks in place, at any depth. Names match exactly, and a "token" that is an object is replaced
// whole. In {"token":"a","downloadDetails":{"url":"b","id":1}} the values a and b are hidden and
// id stays.
void hideSecrets(Json::Value& value)
{
    if (value.isArray())
    {
        for (Json::Value& item : value)
            hideSecrets(item);
        return;
    }
    if (!value.isObject())
        return;
    for (const std::string& name : value.getMemberNames())
    {
        Json::Value& member = value[name];
        if (name == "token" || name == "password")
            member = kHidden;
        else
        {
            // A "url" elsewhere stays readable; the call below still masks a token inside the
            // details.
            if (name == "downloadDetails" && member.isObject() && member.isMember("url"))
                member["url"] = kHidden;
            hideSecrets(member);
        }
    }
}

} // namespace

CQueryHandlerBase::CQueryHandlerBase()
{
    // Runs before any derived constructor, so a derived handler can replace this entry.
    addMethodHandler("supportedMethods", &CQueryHandlerBase::supportedMethods);
}

CQueryHandlerBase::~CQueryHandlerBase() = default;

Poco::Any CQueryHandlerBase::GetFeatureIface(FeatureInterfaceId id)
{
    return Poco::Any();
}

void CQueryHandlerBase::addMethodHandler(const std::string& name, MethodHandler method)
{
    m_methods[name] = method;
}

Json::Value CQueryHandlerBase::supportedMethods(const Json::Value& parameters)
{
    Json::Value names(Json::arrayValue);
    for (const auto& entry : m_methods)
        names.append(entry.first);
    return names;
}

std::string CQueryHandlerBase::requestForLog(const std::string& request)
{
    // Parsed separately from OnQuery's own copy, so the masking never reaches the method's
    // parameters.
    Json::Value parsed;
    Json::Reader reader;
    if (!reader.parse(request, parsed, false))
        return "(no JSON, " + std::to_string(request.size()) + " bytes)";
    hideSecrets(parsed);
    std::string text = Json::FastWriter().write(parsed);
    // FastWriter ends its text with a line break, which would split the log line.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

bool CQueryHandlerBase::OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, std::int64_t queryId,
                                const CefString& request, bool persistent,
                                CefRefPtr<CefMessageRouterBrowserSide::Callback> callback)
{
    // Every refusal below needs the callback.
    if (!callback)
        return false;
    try
    {
        // Only the application's own documents drive native code.
        const std::string frameUrl = frame ? frame->GetURL().ToString() : std::string();
        if (!frame || !CQueryOriginFilter::getInstance()->isAllowed(frameUrl))
        {
            BM_APP_LOG_ERROR(
                "Query refused for a frame outside the application: " << CQueryOriginFilter::originOf(frameUrl));
            callback->Failure(-1, "Query refused: the frame does not belong to the application");
            return true;
        }

        const std::string text = request.ToString();
        // Logged before the parse, so a malformed request leaves a trace too.
        BM_APP_LOG_INFO("Received query: " << requestForLog(text));

        Json::Value root;
        Json::Reader reader;
        if (!reader.parse(text, root, true))
        {
            BM_APP_LOG_ERROR("Failed to parse JSON!");
            callback->Failure(-1, "Failed to parse JSON");
            return true;
        }
        // get throws on an array or a string; with this test such a request gets the same answer
        // as one without "method".
        const Json::Value method = root.isObject() ? root.get("method", Json::Value()) : Json::Value();
        if (!method.isString())
        {
            BM_APP_LOG_ERROR("Key 'method' not found in input json");
            callback->Failure(-1, "Key 'method' not found in input json!");
            return true;
        }
        const std::string name = method.asString();
        const auto it = m_methods.find(name);
        if (it == m_methods.end())
        {
            BM_APP_LOG_ERROR("Handler for method " << name << " is not registered!");
            return false;
        }
        // addMethodHandler accepts a null pointer, and calling through one is undefined.
        if (!it->second)
        {
            BM_APP_LOG_ERROR("Handler for method " << name << " is NULL!");
            return false;
        }
        const Json::Value parameters = root.get("parameters", Json::Value());
        // The call goes through this object, which is why a derived member cast to MethodHandler
        // works when its own handler registered it. The method must have its result on return, as
        // the answer goes out at once.
        Json::Value result = (this->*(it->second))(parameters);
        callback->Success(Json::FastWriter().write(result));
        return true;
    }
    catch (const std::exception& e)
    {
        BM_APP_LOG_ERROR("Exception when executing query: " << e.what());
        callback->Failure(-1, std::string("Exception caught when executing query handler: ") + e.what());
        // True, since the failure has already answered the query.
        return true;
    }
    catch (...)
    {
        BM_APP_LOG_ERROR("Non-standard exception caught when executing query handler");
        callback->Failure(-1, "Exception caught when executing query handler");
        return true;
    }
}

} // namespace bremmel
