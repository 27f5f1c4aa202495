#include "bm-mac/Bremmel-CEF/Bridge/JsReflectionHelper.h"

#include "bm-mac/Bremmel-CEF/App/AppLog.h"
#include "bm-mac/Bremmel-CEF/Bridge/CQueryHandlerBase.h"
#include "bm-mac/Bremmel-CEF/Bridge/json_helper.h"
#include "shims/cef/CefBrowser.h"

#include <json/json.h>

namespace bremmel
{

namespace
{

std::string withoutTrailingNewline(std::string text)
{
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// A JSON string literal of `text`: quotes, backslashes and control characters escaped; characters
// beyond ASCII, and bytes that are no UTF-8, as \u escapes, so the literal is plain ASCII.
std::string stringLiteral(const std::string& text)
{
    Json::Value value(text);
    return withoutTrailingNewline(json_helper::json_to_string(value));
}

// The script's second argument, the event's init object: for string data {"detail": <the string>}
// (the constructor refuses anything but an object there, so a bare string would dispatch nothing);
// for object data the JSON value it denotes, written anew. False when object data is no JSON.
bool eventArgument(const std::string& data, bool dataIsString, std::string& argument)
{
    if (dataIsString)
    {
        Json::Value init(Json::objectValue);
        init["detail"] = data;
        argument = withoutTrailingNewline(json_helper::json_to_string(init));
        return true;
    }
    Json::Value value;
    if (!json_helper::string_to_json(data, value))
        return false;
    argument = withoutTrailingNewline(json_helper::json_to_string(value));
    return true;
}

std::string joinScript(const std::string& nameLiteral, const std::string& argument)
{
    return "var event = new CustomEvent(" + nameLiteral + ", " + argument + ");window.dispatchEvent(event);";
}

} // namespace

JsReflectionHelper::InvalidBrowserObjectException::InvalidBrowserObjectException()
    : std::runtime_error("Browser object is invalid or doesn't have main frame assigned")
{}

JsReflectionHelper::JsReflectionHelper(CefRefPtr<CefBrowser> browser)
{
    if (browser)
        m_frame = browser->GetMainFrame();
    if (!m_frame)
        throw InvalidBrowserObjectException();
}

JsReflectionHelper::~JsReflectionHelper() = default;

std::string JsReflectionHelper::buildEventScript(const std::string& eventName, const std::string& data,
                                                 bool dataIsString)
{
    std::string argument;
    if (!eventArgument(data, dataIsString, argument))
        return std::string();
    return joinScript(stringLiteral(eventName), argument);
}

void JsReflectionHelper::sendWindowEventWithStringData(const std::string& eventName, const std::string& data,
                                                       bool dataIsString)
{
    const std::string script = buildEventScript(eventName, data, dataIsString);
    if (script.empty())
    {
        BM_APP_LOG_ERROR("sendWindowEventWithStringData: data of event "
                         << stringLiteral(eventName) << " is not valid JSON (" << data.size() << " bytes); not sent");
        return;
    }
    // The logged line shows object data with its secret members hidden, as queries are logged.
    const std::string logged =
        dataIsString ? script : joinScript(stringLiteral(eventName), CQueryHandlerBase::requestForLog(data));
    BM_APP_LOG_INFO("Executing Javascript: " << logged);
    m_frame->ExecuteJavaScript(script, m_frame->GetURL(), 0);
}

void JsReflectionHelper::sendToastClickEvent(const std::string& data)
{
    sendWindowEventWithStringData("notificationclick", data, false);
}

void JsReflectionHelper::sendNavigateToBucketEvent(const std::string& data)
{
    sendWindowEventWithStringData("bucketNavigate", data, false);
}

} // namespace bremmel
