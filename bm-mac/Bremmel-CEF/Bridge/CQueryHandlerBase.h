#pragma once

#include "bm-mac/Bremmel-CEF/Bridge/IQueryHandler.h"

#include <map>
#include <string>

namespace Json
{
class Value;
}

namespace bremmel
{

// A bridge handler with a table of methods. A request is the JSON text {"method", "parameters"}; the
// named method runs with the parameters (null when absent) and its JSON result is the answer. Every
// handler answers "supportedMethods". Failures answer -1 with a message; a method not in the table is
// left to the router, which cancels the query. Queries from documents outside the application are
// refused before anything runs. UI thread only; nothing here is locked.
class CQueryHandlerBase : public IQueryHandler
{
public:
    using MethodHandler = Json::Value (CQueryHandlerBase::*)(const Json::Value& parameters);

    CQueryHandlerBase();
    ~CQueryHandlerBase() override;

    bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, std::int64_t queryId,
                 const CefString& request, bool persistent,
                 CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) override;
    void OnQueryCanceled(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, std::int64_t queryId) override {}
    void SetGlobalObjects(BridgeGlobalObjects& objects) override {}
    Poco::Any GetFeatureIface(FeatureInterfaceId id) override;

    // Stores or replaces the method under `name`; a derived handler passes its own member, cast to
    // MethodHandler.
    void addMethodHandler(const std::string& name, MethodHandler method);
    // The names of every method, "supportedMethods" among them, in byte order.
    Json::Value supportedMethods(const Json::Value& parameters);

    // The request as the "Received query: " line shows it: values of "token" and "password" members
    // and the "url" of "downloadDetails" objects are hidden; text that is no JSON shows only its length.
    static std::string requestForLog(const std::string& request);

private:
    std::map<std::string, MethodHandler> m_methods;
};

} // namespace bremmel
