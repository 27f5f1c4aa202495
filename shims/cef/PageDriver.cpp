/*
 * Calls page functions the way a document's own script would. A query or cancel gets the frame's
 * current script context from the running engine, takes the named function from it and calls it.
 * The callbacks handed along file each answer under the query's id in a map shared with the
 * driver, and the reading methods look answers up there.
 */
#include "shims/cef/PageDriver.h"

#include "shims/cef/InProcessEngine.h"
#include "shims/macos/RunLoop.h"

namespace cef_shim
{

PageDriver::PageDriver(CefRefPtr<CefFrame> frame)
    : m_frame(frame), m_answers(std::make_shared<std::map<int, std::vector<Answer>>>())
{}

// Looked up afresh on each call, since a navigation gives the frame a new context and a kept one
// would belong to the old document. Null without a running engine, a frame or its browser.
CefRefPtr<CefV8Context> PageDriver::context() const
{
    std::shared_ptr<InProcessEngine> engine = InProcessEngine::instance();
    CefRefPtr<CefBrowser> browser = m_frame ? m_frame->GetBrowser() : nullptr;
    if (!engine || !browser)
        return nullptr;
    return engine->context(browser->GetIdentifier(), m_frame->GetIdentifier());
}

bool PageDriver::hasFunction(const std::string& name) const
{
    CefRefPtr<CefV8Context> current = context();
    return current && (current->queryFunction(name) || current->cancelFunction(name));
}

std::vector<std::string> PageDriver::functionNames() const
{
    CefRefPtr<CefV8Context> current = context();
    return current ? current->functionNames() : std::vector<std::string>();
}

int PageDriver::query(const std::string& function, const std::string& request, bool persistent)
{
    CefRefPtr<CefV8Context> current = context();
    const CefV8Context::QueryFunction call = current ? current->queryFunction(function) : nullptr;
    if (!call)
        return 0;
    // The id is known only once the call returns; answers always come later, as tasks.
    auto id = std::make_shared<int>(0);
    // The callbacks hold the map itself, not the driver, so an answer that arrives after the
    // driver is destroyed still has somewhere to go.
    std::shared_ptr<std::map<int, std::vector<Answer>>> answers = m_answers;
    CefV8Context::Query query;
    query.request = request;
    query.persistent = persistent;
    // Reads the id when it runs: if call returned 7, the answer lands under 7, while a callback
    // run inside call would still see 0.
    query.onSuccess = [answers, id](const std::string& response) {
        Answer answer;
        answer.success = true;
        answer.response = response;
        (*answers)[*id].push_back(answer);
    };
    query.onFailure = [answers, id](int errorCode, const std::string& errorMessage) {
        Answer answer;
        answer.errorCode = errorCode;
        answer.errorMessage = errorMessage;
        (*answers)[*id].push_back(answer);
    };
    *id = call(query);
    return *id;
}

bool PageDriver::cancel(const std::string& cancelFunction, int id)
{
    CefRefPtr<CefV8Context> current = context();
    const CefV8Context::CancelFunction call = current ? current->cancelFunction(cancelFunction) : nullptr;
    return call && call(id);
}

std::vector<PageDriver::Answer> PageDriver::answers(int id) const
{
    const auto it = m_answers->find(id);
    return it == m_answers->end() ? std::vector<Answer>() : it->second;
}

std::optional<PageDriver::Answer> PageDriver::answer(int id) const
{
    const std::vector<Answer> all = answers(id);
    if (all.empty())
        return std::nullopt;
    // A persistent query may gather more answers; this stays the first one.
    return all.front();
}

std::optional<PageDriver::Answer> PageDriver::waitForAnswer(int id, std::chrono::milliseconds limit)
{
    // A query that already has an answer meets the condition as it stands; after a timeout the
    // second lookup gives nullopt.
    macos_shim::RunLoop::main()->runUntil([&] { return answer(id).has_value(); }, limit);
    return answer(id);
}

std::vector<std::string> PageDriver::executedScripts() const
{
    std::vector<std::string> scripts;
    std::shared_ptr<InProcessEngine> engine = InProcessEngine::instance();
    if (!engine || !m_frame)
        return scripts;
    for (const InProcessEngine::ExecutedScript& script : engine->executedScripts())
        if (script.frameId == m_frame->GetIdentifier())
            scripts.push_back(script.code);
    return scripts;
}

} // namespace cef_shim
