#pragma once

#include "shims/cef/CefBrowser.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cef_shim
{

// Plays the page of one frame for tests: calls the functions native code put on its window object,
// as window.<name>({request, persistent, onSuccess, onFailure}) would, and keeps what came back.
// Use it on the UI thread; the answers arrive while the UI queue is pumped.
class PageDriver
{
public:
    struct Answer
    {
        bool success = false;
        std::string response;
        int errorCode = 0;
        std::string errorMessage;
    };

    explicit PageDriver(CefRefPtr<CefFrame> frame);

    // Whether the frame's current document has a function of that name.
    bool hasFunction(const std::string& name) const;
    std::vector<std::string> functionNames() const;
    // Answers the query's id; 0 when the document has no such function or refused the call.
    int query(const std::string& function, const std::string& request, bool persistent = false);
    // window.<cancelFunction>(id).
    bool cancel(const std::string& cancelFunction, int id);

    // Every answer of the query so far, oldest first.
    std::vector<Answer> answers(int id) const;
    std::optional<Answer> answer(int id) const;
    // Pumps the UI queue until the query has an answer or the limit passes.
    std::optional<Answer> waitForAnswer(int id, std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

    // The scripts native code sent to this frame, oldest first.
    std::vector<std::string> executedScripts() const;

private:
    CefRefPtr<CefV8Context> context() const;

    CefRefPtr<CefFrame> m_frame;
    std::shared_ptr<std::map<int, std::vector<Answer>>> m_answers;
};

} // namespace cef_shim
