#pragma once

#include "shims/cef/CefRefPtr.h"

#include <stdexcept>
#include <string>

class CefBrowser;
class CefFrame;

namespace bremmel
{

// Raises named DOM events on the page's window object from native code: one line of script,
// "var event = new CustomEvent(<name>, <data>);window.dispatchEvent(event);", run in the main frame
// the browser had when the helper was made. Names and data enter the script only as JSON the JSON
// writer produced, so no value can add script of its own. UI thread only.
class JsReflectionHelper
{
public:
    class InvalidBrowserObjectException : public std::runtime_error
    {
    public:
        InvalidBrowserObjectException();
    };

    // Throws InvalidBrowserObjectException when the browser is null or has no main frame.
    explicit JsReflectionHelper(CefRefPtr<CefBrowser> browser);
    ~JsReflectionHelper();

    // With `dataIsString` the data reaches the page as a string, the event's detail; otherwise it must
    // be JSON text and the page gets the value it denotes as the event's init object. Data that is no
    // JSON is logged and nothing is dispatched.
    void sendWindowEventWithStringData(const std::string& eventName, const std::string& data, bool dataIsString);
    // "notificationclick" with the notification's data (JSON object text).
    void sendToastClickEvent(const std::string& data);
    // "bucketNavigate" with the caller's JSON object text.
    void sendNavigateToBucketEvent(const std::string& data);

    // The script sendWindowEventWithStringData runs, or an empty text when the data is no JSON.
    static std::string buildEventScript(const std::string& eventName, const std::string& data, bool dataIsString);

private:
    CefRefPtr<CefFrame> m_frame;
};

} // namespace bremmel
