/*
 * Runs Chromium as a separate process and turns its DevTools messages into calls on an
 * IEngineHost. Commands leave through command() with a growing id, and received() matches replies
 * by that id and hands everything else to event(), which keeps the browser, session, frame and
 * context maps current. start() must come first; each browser then goes through createTarget,
 * attach and session setup before its first real navigation. Page queries arrive by a script
 * binding, pass an origin check, go to the host as process messages and are answered by evaluating
 * script in the asking document. Pipe messages and timers are posted to the UI thread, and the
 * maps carry no lock, so callers belong on that thread too.
 */
#include "shims/cef/ChromiumEngine.h"

#include "shims/cef/BrowserProcess.h"
#include "shims/cef/CefTask.h"
#include "shims/cef/CefValues.h"
#include "shims/cef/DevToolsPipe.h"
#include "shims/cef/RouterMessages.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace cef_shim
{

namespace
{

namespace msg = router_messages;

// The one binding the page script reaches native code through, and the function it answers by.
const char* const kBinding = "__bremmelRouterPost";
const char* const kAnswerFunction = "__bremmelRouterAnswer";
const int kCanceledErrorCode = -1;
const char* const kCanceledErrorMessage = "The query has been canceled";

// Guards currentEngine() and lastErrorText(), whose callers must hold it. The object is allocated
// and not freed, so it can still be locked while static objects are being destroyed at exit.
std::mutex& instanceMutex()
{
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

// Held weakly so that being registered does not keep an engine alive; lock() gives null once the
// last owner lets go.
std::weak_ptr<ChromiumEngine>& currentEngine()
{
    static auto* engine = new std::weak_ptr<ChromiumEngine>();
    return *engine;
}

// Kept outside the engine so that the reason for a failed start can still be read after that
// engine is gone.
std::string& lastErrorText()
{
    static auto* text = new std::string();
    return *text;
}

std::string jsonText(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

// Only success or failure is handed on; the parser's error text is dropped. Callers must not use
// the value after false.
bool parseJson(const std::string& text, Json::Value& value)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 would be as plain char.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The origin of an address as a document of it reports location.origin: "scheme://host[:port]" with
// the scheme's default port left out, "file://" for files; empty for addresses without an authority
// (about:, data:), whose documents have an origin of their own or an opaque one.
std::string webOrigin(const std::string& url)
{
    // "about:blank" has no "://" and "://x" has no scheme name; both give an empty origin, which
    // deliverQuery() treats as a refusal.
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos || schemeEnd == 0)
        return std::string();
    const std::string scheme = lower(url.substr(0, schemeEnd));
    if (scheme == "file")
        return "file://";
    const std::size_t start = schemeEnd + 3;
    std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority = authority.substr(at + 1);
    authority = lower(authority);
    const std::size_t colon = authority.rfind(':');
    // A colon with a ']' after it belongs to an IPv6 address. "[::1]" therefore has no port, while
    // "[::1]:8080" has 8080.
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos)
    {
        const std::string port = authority.substr(colon + 1);
        if (port.empty() || ((scheme == "http" || scheme == "ws") && port == "80") ||
            ((scheme == "https" || scheme == "wss") && port == "443"))
            authority = authority.substr(0, colon);
    }
    if (authority.empty())
        return std::string();
    return scheme + "://" + authority;
}

// The network error code of a load failure as Chromium names it ("net::ERR_BLOCKED_BY_CLIENT").
int errorCodeOf(const std::string& errorText)
{
    // Names map to the constants of the same name. A name that is not listed comes out as
    // ERR_FAILED, so a new code needs a row here to be told apart.
    static const std::pair<const char*, int> codes[] = {
        {"ERR_FAILED", ERR_FAILED},
        {"ERR_ABORTED", ERR_ABORTED},
        {"ERR_FILE_NOT_FOUND", ERR_FILE_NOT_FOUND},
        {"ERR_TIMED_OUT", ERR_TIMED_OUT},
        {"ERR_ACCESS_DENIED", ERR_ACCESS_DENIED},
        {"ERR_BLOCKED_BY_CLIENT", ERR_BLOCKED_BY_CLIENT},
        {"ERR_BLOCKED_BY_RESPONSE", ERR_BLOCKED_BY_RESPONSE},
        {"ERR_CONNECTION_CLOSED", ERR_CONNECTION_CLOSED},
        {"ERR_CONNECTION_RESET", ERR_CONNECTION_RESET},
        {"ERR_CONNECTION_REFUSED", ERR_CONNECTION_REFUSED},
        {"ERR_NAME_NOT_RESOLVED", ERR_NAME_NOT_RESOLVED},
        {"ERR_INTERNET_DISCONNECTED", ERR_INTERNET_DISCONNECTED},
        {"ERR_ADDRESS_UNREACHABLE", ERR_ADDRESS_UNREACHABLE},
        {"ERR_CERT_COMMON_NAME_INVALID", ERR_CERT_COMMON_NAME_INVALID},
        {"ERR_CERT_DATE_INVALID", ERR_CERT_DATE_INVALID},
        {"ERR_CERT_AUTHORITY_INVALID", ERR_CERT_AUTHORITY_INVALID},
        {"ERR_INVALID_URL", ERR_INVALID_URL},
        {"ERR_DISALLOWED_URL_SCHEME", ERR_DISALLOWED_URL_SCHEME},
        {"ERR_UNSAFE_PORT", ERR_UNSAFE_PORT},
        {"ERR_EMPTY_RESPONSE", ERR_EMPTY_RESPONSE},
        {"ERR_INVALID_AUTH_CREDENTIALS", ERR_INVALID_AUTH_CREDENTIALS},
    };
    // The prefix is optional: "net::ERR_ABORTED" and "ERR_ABORTED" both look up "ERR_ABORTED".
    const std::string name = errorText.compare(0, 5, "net::") == 0 ? errorText.substr(5) : errorText;
    for (const auto& entry : codes)
        if (name == entry.first)
            return entry.second;
    return ERR_FAILED;
}

// The page's side of the routers: window.<query>({request, persistent, onSuccess, onFailure}) answers
// the query's id, window.<cancel>(id) cancels one; both talk to native code through the binding.
std::string routerScript(const std::vector<std::pair<std::string, std::string>>& functions)
{
    // The order inside each pair matters: the script reads element 0 as the query function and
    // element 1 as its cancel function.
    Json::Value names(Json::arrayValue);
    for (const auto& entry : functions)
    {
        Json::Value pair(Json::arrayValue);
        pair.append(entry.first);
        pair.append(entry.second);
        names.append(pair);
    }
    // The script returns at once if the binding is absent or the answer function exists, so a
    // second run cannot wipe the pending table. An entry is deleted before its callback runs,
    // except after a success of a persistent query, which stays for further answers. An exception
    // from a callback is thrown again from a timer, so it surfaces as an ordinary page error.
    // Cancelling returns false for an unknown id or for one that another function issued.
    std::string script = R"JS((function () {
  'use strict';
  var post = window.BINDING;
  if (typeof post !== 'function' || window.ANSWER) return;
  var functions = NAMES;
  var cancelOf = {};
  var pending = {};
  var lastId = 0;
  function send(message) { post(JSON.stringify(message)); }
  functions.forEach(function (pair) {
    var name = pair[0];
    cancelOf[name] = pair[1];
    window[name] = function (query) {
      if (!query || typeof query !== 'object' || typeof query.request !== 'string')
        throw new TypeError("Invalid arguments; object member 'request' is required and must have type string");
      var id = ++lastId;
      pending[id] = {fn: name, persistent: !!query.persistent, onSuccess: query.onSuccess, onFailure: query.onFailure};
      send({kind: 'query', fn: name, id: id, request: query.request, persistent: !!query.persistent});
      return id;
    };
  });
  functions.forEach(function (pair) {
    var cancel = pair[1];
    window[cancel] = function (id) {
      var entry = pending[id];
      if (!entry || cancelOf[entry.fn] !== cancel) return false;
      delete pending[id];
      send({kind: 'cancel', fn: entry.fn, id: id});
      return true;
    };
  });
  Object.defineProperty(window, 'ANSWER', {value: function (id, success, response, code, message) {
    var entry = pending[id];
    if (!entry) return;
    if (!success || !entry.persistent) delete pending[id];
    try {
      if (success) { if (typeof entry.onSuccess === 'function') entry.onSuccess(response); }
      else if (typeof entry.onFailure === 'function') entry.onFailure(code, message);
    } catch (e) { setTimeout(function () { throw e; }); }
  }});
})();
)JS";
    // The search resumes behind the inserted text, so a replacement that contains its own
    // placeholder is not replaced again.
    const auto replace = [&](const std::string& what, const std::string& with) {
        for (std::size_t at = script.find(what); at != std::string::npos; at = script.find(what, at + with.size()))
            script.replace(at, what.size(), with);
    };
    replace("BINDING", kBinding);
    replace("ANSWER", kAnswerFunction);
    // Done last so that function names containing one of the other placeholder words stay
    // untouched.
    replace("NAMES", jsonText(names));
    return script;
}

// Types other than confirm and prompt count as alerts. "beforeunload" does not get this far, as
// event() answers it first.
cef_jsdialog_type_t dialogType(const std::string& type)
{
    if (type == "confirm")
        return JSDIALOGTYPE_CONFIRM;
    if (type == "prompt")
        return JSDIALOGTYPE_PROMPT;
    return JSDIALOGTYPE_ALERT;
}

// Host and port of "scheme://host[:port]".
void hostAndPort(const std::string& origin, std::string& host, int& port)
{
    const std::size_t schemeEnd = origin.find("://");
    const std::string scheme = schemeEnd == std::string::npos ? std::string() : lower(origin.substr(0, schemeEnd));
    std::string authority = schemeEnd == std::string::npos ? origin : origin.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // This default stands only if no explicit port is found below; schemes other than https start
    // from 80.
    port = scheme == "https" ? 443 : 80;
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos)
    {
        port = std::atoi(authority.c_str() + colon + 1);
        authority = authority.substr(0, colon);
    }
    host = authority;
}

} // namespace

// A command that was sent and is not yet answered. The session and method are kept for
// commandOverdue(), which judges browser-wide commands differently from those of a page and names
// the method in its message.
struct ChromiumEngine::Pending
{
    std::string sessionId;
    std::string method;
    Reply reply;
};

// State of one browser, from createBrowser() until finishDestroy(). The flags record how far its
// page has come, since the page is made and closed by replies and events that arrive later.
struct ChromiumEngine::Browser
{
    struct Frame
    {
        // The number the host knows the frame by; the key in the frames map is Chromium's own
        // frame id.
        std::int64_t id = 0;
        std::string url;
        // Names the document last committed in the frame, so a new value means a new document.
        std::string loaderId;
        // The loader whose load end the host has already heard of, which limits loadEnd to one
        // call per document.
        std::string loadReported;
        bool errorPage = false;
        // HTTP status of the latest document response. The initial 200 is what the host gets for a
        // document that had no network response.
        int status = 200;
        // Key into m_contexts of the current document's script context; 0 means there is none.
        int context = 0;
    };
    int id = 0;
    std::int64_t mainFrameId = 0;
    std::string initialUrl;
    // Empty until Chromium has made the page. It also serves as the key of the main frame in the
    // frames map.
    std::string targetId;
    std::string sessionId;
    // Set once the session is fully set up; until then navigate() and executeScript() queue
    // themselves in the waiting list.
    bool ready = false;
    // Whether the host has had browserCreated. fail() reads it so that a browser is announced
    // before it is reported as crashed, and not announced twice.
    bool reported = false;
    bool destroying = false;
    // The page has already ended, so destroying the browser must not wait for another closing
    // event.
    bool targetGone = false;
    std::map<std::string, Frame> frames;
    // Document requests in flight: request id to (frame, address).
    std::map<std::string, std::pair<std::string, std::string>> documents;
    // Keys of failures already reported. One failed navigation can show up both in the reply to
    // Page.navigate and as Network.loadingFailed.
    std::set<std::string> failures;
    // Calls that came before the page was set up.
    std::vector<std::function<void(ChromiumEngine&)>> waiting;
};

// One attached DevTools session: either a browser's page or a frame that Chromium runs as a target
// of its own.
struct ChromiumEngine::Session
{
    int browserId = 0;
    // For a page this is also its main frame's id and for a frame target the id of that frame;
    // navigate() and the load events depend on this.
    std::string targetId;
    bool page = false;
    bool dialogOpen = false;
};

// The script context of one document. It is keyed by a number of the engine's own, because
// Chromium's context ids are told apart only together with their session.
struct ChromiumEngine::Context
{
    std::string sessionId;
    int cdpId = 0;
    int browserId = 0;
    std::string cdpFrameId;
    // Queries handed to the router and not finished: request id to (function, persistent).
    std::map<int, std::pair<std::string, bool>> open;
    // Queries whose document origin is being read, and those the page cancelled meanwhile.
    std::set<int> awaitingOrigin;
    // Ids come here only while they are in awaitingOrigin; deliverQuery() takes them out of both
    // sets.
    std::set<int> cancelledEarly;
};

ChromiumEngine::ChromiumEngine(EngineOptions options) : m_options(std::move(options)) {}

// Passes a wait of zero, whereas stop() sends Browser.close first and allows quitTimeoutMs.
ChromiumEngine::~ChromiumEngine()
{
    if (m_pipe)
        m_pipe->stop(std::chrono::milliseconds(0));
}

// Null when no engine is registered or the registered one has gone. The returned pointer keeps the
// engine alive while the caller holds it.
std::shared_ptr<ChromiumEngine> ChromiumEngine::instance()
{
    std::lock_guard<std::mutex> lock(instanceMutex());
    return currentEngine().lock();
}

std::string ChromiumEngine::lastError()
{
    std::lock_guard<std::mutex> lock(instanceMutex());
    return lastErrorText();
}

std::string ChromiumEngine::findChromium(const EngineOptions& options)
{
    return DevToolsPipe::findProgram(options.chromiumPath.empty() ? "chromium" : options.chromiumPath);
}

// Gives -1 before a start and after a failed one, since start() drops the pipe when the launch
// fails.
int ChromiumEngine::childPid() const
{
    return m_pipe ? static_cast<int>(m_pipe->pid()) : -1;
}

// Writes to stderr in any case and to the log file when one is set. The file is opened for
// appending on each line, and the same path is handed to the pipe in start().
void ChromiumEngine::writeLog(const std::string& line) const
{
    std::fprintf(stderr, "browser engine: %s\n", line.c_str());
    if (m_logFile.empty())
        return;
    std::ofstream log(m_logFile, std::ios::app);
    log << "[browser engine] " << line << "\n";
}

// Returning true means only that the process was launched; later trouble reaches the host through
// fail(). The engine must be owned by a shared_ptr, as it registers itself with
// shared_from_this(), and the host must outlive it until stop(), as only a pointer is kept.
bool ChromiumEngine::start(const CefSettings& settings, CefRefPtr<CefApp> application, IEngineHost& host)
{
    m_logFile = settings.log_file.ToString();
    const std::string chromium = findChromium(m_options);
    // Stores and logs the reason, then gives false so that each failing step can return it
    // directly. The inner braces release the mutex before the log is written.
    const auto refuse = [&](const std::string& reason) {
        {
            std::lock_guard<std::mutex> lock(instanceMutex());
            lastErrorText() = reason;
        }
        writeLog(reason);
        return false;
    };
    if (chromium.empty())
        return refuse("Chromium was not found (looked for \"" + m_options.chromiumPath +
                      "\"); install the chromium package or name the program in the settings");

    // The root cache path wins over the cache path. Only when both are empty is a temporary
    // profile made.
    std::string base =
        settings.root_cache_path.empty() ? settings.cache_path.ToString() : settings.root_cache_path.ToString();
    std::string profile;
    std::error_code error;
    if (!base.empty())
    {
        profile = base + "/Chromium";
        // The error_code form reports instead of throwing, and a folder that already exists is not
        // an error, so an earlier profile is used again.
        std::filesystem::create_directories(profile, error);
        if (error)
            return refuse("cannot make the Chromium profile folder: " + error.message());
    }
    else
    {
        // mkdtemp writes the chosen name over the X characters in place, which is why it is given
        // the string's own buffer.
        std::string pattern = (std::filesystem::temp_directory_path(error) / "bremmel-chromium-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return refuse("cannot make a Chromium profile folder");
        profile = pattern;
        // Remembered separately so that stop() deletes only a folder made here and leaves a
        // profile from the settings alone.
        m_temporaryProfile = pattern;
    }

    // The first switch makes Chromium speak DevTools over inherited pipe descriptors, so no
    // network port is opened. The basic password store keeps it from turning to the desktop's
    // keyring.
    std::vector<std::string> arguments = {"--remote-debugging-pipe",
                                          "--user-data-dir=" + profile,
                                          "--disable-gpu",
                                          "--disable-quic",
                                          "--no-first-run",
                                          "--no-default-browser-check",
                                          "--disable-background-networking",
                                          "--disable-component-update",
                                          "--disable-sync",
                                          "--password-store=basic"};
    if (m_options.headless)
        arguments.push_back("--headless=new");
    // The sandbox cannot run as root; anyone else keeps it.
    if (geteuid() == 0)
        arguments.push_back("--no-sandbox");
    if (!settings.user_agent.empty())
        arguments.push_back("--user-agent=" + settings.user_agent.ToString());
    if (!settings.locale.empty())
        arguments.push_back("--lang=" + settings.locale.ToString());
    if (settings.ignore_certificate_errors)
        arguments.push_back("--ignore-certificate-errors");
    arguments.push_back("about:blank");

    // The callbacks hold the engine weakly: the engine owns the pipe, so a strong pointer would
    // form a cycle. Posting moves the handling to the UI thread whatever thread the pipe calls
    // from, and a task that runs after the engine has gone does nothing.
    std::weak_ptr<ChromiumEngine> weak = weak_from_this();
    m_pipe = std::make_unique<DevToolsPipe>(
        [weak](std::string message) {
            CefPostTask(TID_UI, [weak, message] {
                if (std::shared_ptr<ChromiumEngine> self = weak.lock())
                    self->received(message);
            });
        },
        [weak] {
            CefPostTask(TID_UI, [weak] {
                if (std::shared_ptr<ChromiumEngine> self = weak.lock())
                    self->pipeClosed();
            });
        });
    std::string startError;
    if (!m_pipe->start(chromium, arguments, m_logFile, startError))
    {
        m_pipe.reset();
        return refuse(startError);
    }
    // Host and flags are set before the first command, because command() refuses to send while
    // m_running is false.
    m_host = &host;
    m_running = true;
    m_dead = false;
    {
        std::lock_guard<std::mutex> lock(instanceMutex());
        currentEngine() = shared_from_this();
        lastErrorText().clear();
    }
    // Discovery makes Chromium report targets being created and destroyed, which event() needs to
    // see windows opened or closed by a page. Capturing plain this is enough in a reply: replies
    // run from received() or post(), and both hold the engine while they run.
    Json::Value discover;
    discover["discover"] = true;
    command("", "Target.setDiscoverTargets", discover, [this](const Json::Value&, const std::string& failure) {
        if (!failure.empty())
            fail("Chromium refused the debugging session: " + failure);
    });
    // The application's renderer side is readied before any page, as in a renderer process: the query
    // functions its routers name are what every page's router script offers. Queued ahead of
    // OnContextInitialized, so it runs before any browser exists.
    if (CefRefPtr<CefRenderProcessHandler> renderer = application ? application->GetRenderProcessHandler() : nullptr)
        CefPostTask(TID_UI, [renderer] { renderer->OnWebKitInitialized(); });
    return true;
}

// A second call returns early. m_running goes false first, which turns timers, posted steps and
// incoming messages into no-ops while the process is shut down.
void ChromiumEngine::stop()
{
    if (!m_running)
        return;
    m_running = false;
    if (m_pipe)
    {
        if (!m_dead)
        {
            // Written straight to the pipe because command() no longer sends at this point. No
            // pending entry is made, and received() drops whatever answer comes.
            Json::Value close;
            close["id"] = ++m_lastCommandId;
            close["method"] = "Browser.close";
            m_pipe->send(jsonText(close));
        }
        m_pipe->stop(std::chrono::milliseconds(m_options.quitTimeoutMs));
    }
    m_host = nullptr;
    m_pending.clear();
    m_browsers.clear();
    m_sessions.clear();
    m_contexts.clear();
    // Comes after the pipe has been stopped, since Chromium works in this folder while it runs.
    // Errors are ignored: a leftover folder does not hinder stopping.
    if (!m_temporaryProfile.empty())
    {
        std::error_code error;
        std::filesystem::remove_all(m_temporaryProfile, error);
        m_temporaryProfile.clear();
    }
    std::lock_guard<std::mutex> lock(instanceMutex());
    // Another engine may have registered since; it must stay registered when this one stops.
    if (currentEngine().lock().get() == this)
        currentEngine().reset();
}

// The step is dropped if the engine has stopped or gone by then. It does still run after fail(),
// which destroyBrowser() counts on to finish when Chromium is dead.
void ChromiumEngine::post(std::function<void(ChromiumEngine&)> step)
{
    std::weak_ptr<ChromiumEngine> weak = weak_from_this();
    CefPostTask(TID_UI, [weak, step] {
        std::shared_ptr<ChromiumEngine> self = weak.lock();
        if (self && self->m_running)
            step(*self);
    });
}

// An empty session id addresses the browser itself, any other a page or frame. The reply does not
// run inside this call: a refusal is posted too, so callers meet one order of events. After stop()
// the posted refusal is dropped and no reply comes.
void ChromiumEngine::command(const std::string& sessionId, const std::string& method, const Json::Value& params,
                             Reply reply)
{
    if (m_dead || !m_pipe || !m_running)
    {
        if (reply)
            post([reply](ChromiumEngine&) { reply(Json::Value(), "Chromium is not running"); });
        return;
    }
    const int id = ++m_lastCommandId;
    Json::Value message;
    message["id"] = id;
    message["method"] = method;
    // A null value is sent as an empty object, so commands without parameters can pass
    // Json::Value().
    message["params"] = params.isNull() ? Json::Value(Json::objectValue) : params;
    if (!sessionId.empty())
        message["sessionId"] = sessionId;
    // Entered before sending, so that the entry is there by the time an answer can be handled.
    m_pending[id] = std::unique_ptr<Pending>(new Pending{sessionId, method, std::move(reply)});
    m_pipe->send(jsonText(message));
    std::weak_ptr<ChromiumEngine> weak = weak_from_this();
    // Each command gets its own timer. It carries only the id, so for an answered command it finds
    // nothing and ends.
    CefPostDelayedTask(
        TID_UI,
        [weak, id] {
            std::shared_ptr<ChromiumEngine> self = weak.lock();
            if (self && self->m_running)
                self->commandOverdue(id);
        },
        m_options.replyTimeoutMs);
}

// With a timeout of 5000 ms, a Page.navigate unanswered after 5000 ms leads to a
// Browser.getVersion; if that is unanswered for another 5000 ms, its empty session id leads to
// fail(). The page's own command stays pending, so its late answer is still delivered.
void ChromiumEngine::commandOverdue(int id)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end() || m_dead)
        return;
    const Pending& pending = *it->second;
    if (pending.sessionId.empty())
    {
        // The text is complete before fail() runs, which matters because fail() clears m_pending
        // and with it the entry referred to here.
        fail("Chromium did not answer " + pending.method + " within " + std::to_string(m_options.replyTimeoutMs) +
             " ms");
        return;
    }
    // A page may rightly keep a command waiting (a dialog is open, a script runs long): only Chromium
    // itself must answer, which a command of its own shows.
    command("", "Browser.getVersion", Json::Value());
}

// An "id" marks a reply, its absence an event. Text that is not a JSON object is ignored, as is
// anything that arrives after stop() or fail().
void ChromiumEngine::received(const std::string& text)
{
    if (!m_running || m_dead)
        return;
    Json::Value message;
    if (!parseJson(text, message) || !message.isObject())
        return;
    if (message.isMember("id"))
    {
        const auto it = m_pending.find(message["id"].asInt());
        if (it == m_pending.end())
            return;
        // Taken out of the map before the callback runs: the callback may send commands, which add
        // entries, or call fail(), which clears them all. The local owner keeps the callback alive
        // meanwhile.
        std::unique_ptr<Pending> pending = std::move(it->second);
        m_pending.erase(it);
        if (!pending->reply)
            return;
        std::string failure;
        if (message.isMember("error"))
        {
            // Replies tell failure by a non-empty text alone, so an error with an empty message is
            // given the word "error".
            failure = message["error"].get("message", "error").asString();
            if (failure.empty())
                failure = "error";
        }
        // A missing result is passed as null, and reading members of null gives null again, so
        // callbacks can test fields without checking the result first.
        pending->reply(message["result"], failure);
        return;
    }
    if (message["method"].isString())
        event(message.get("sessionId", "").asString(), message["method"].asString(), message["params"]);
}

// stop() has already cleared m_running when it ends Chromium, so an expected end is not reported
// as a failure.
void ChromiumEngine::pipeClosed()
{
    if (m_running)
        fail("Chromium ended unexpectedly; its output is in the browser log file");
}

// Final for this engine: nothing sets m_dead back except start(), and the first reason is the one
// kept. Replies still outstanding are dropped uncalled; the host learns of the failure browser by
// browser instead.
void ChromiumEngine::fail(const std::string& reason)
{
    if (m_dead)
        return;
    m_dead = true;
    {
        std::lock_guard<std::mutex> lock(instanceMutex());
        lastErrorText() = reason;
    }
    writeLog(reason);
    if (m_pipe)
        m_pipe->kill();
    m_pending.clear();
    // The ids are copied because finishDestroy() and the host's callbacks may change m_browsers.
    // Each one is looked up again before use for the same reason.
    std::vector<int> ids;
    for (const auto& entry : m_browsers)
        ids.push_back(entry.first);
    for (int id : ids)
    {
        const auto it = m_browsers.find(id);
        if (it == m_browsers.end())
            continue;
        Browser& browser = *it->second;
        // Its page can no longer send the closing event it waits for, so it is finished now and
        // not reported as a crash.
        if (browser.destroying)
        {
            finishDestroy(id);
            continue;
        }
        std::vector<int> contexts;
        for (const auto& context : m_contexts)
            if (context.second->browserId == id)
                contexts.push_back(context.first);
        for (int context : contexts)
            releaseContext(context);
        browser.waiting.clear();
        if (!browser.reported)
        {
            browser.reported = true;
            m_host->browserCreated(id);
        }
        // A host callback may have stopped the engine in the meantime, which also clears m_host.
        if (m_running)
            m_host->renderProcessTerminated(id, TS_PROCESS_CRASHED);
    }
}

// Null for an unknown session or a browser that has gone. The pointer belongs to m_browsers and
// must not be kept across finishDestroy() or stop().
ChromiumEngine::Browser* ChromiumEngine::browserOfSession(const std::string& sessionId)
{
    const auto session = m_sessions.find(sessionId);
    if (session == m_sessions.end())
        return nullptr;
    const auto browser = m_browsers.find(session->second->browserId);
    return browser == m_browsers.end() ? nullptr : browser->second.get();
}

// Returns the host's number for a frame and makes one on first sight, since a frame can turn up in
// another event before its attach event. The host is then told it hangs under the main frame. The
// entry is stored before that call, so a lookup made from the callback finds it.
std::int64_t ChromiumEngine::frameFor(Browser& browser, const std::string& cdpFrameId)
{
    const auto it = browser.frames.find(cdpFrameId);
    if (it != browser.frames.end())
        return it->second.id;
    Browser::Frame frame;
    frame.id = BrowserProcess::instance().nextFrameId();
    browser.frames[cdpFrameId] = frame;
    m_host->frameAttached(browser.id, frame.id, browser.mainFrameId, std::string());
    return frame.id;
}

void ChromiumEngine::createBrowser(int browserId, std::int64_t mainFrameId, const std::string& url, bool popup)
{
    std::unique_ptr<Browser> browser(new Browser());
    browser->id = browserId;
    browser->mainFrameId = mainFrameId;
    // The address is only noted. The page opens at about:blank and goes there after
    // setUpSession(), so that request interception and the router script are in place for the
    // first real document.
    browser->initialUrl = url;
    m_browsers[browserId] = std::move(browser);
    Json::Value params;
    params["url"] = "about:blank";
    if (!m_options.headless)
        params["newWindow"] = true;
    command("", "Target.createTarget", params, [this, browserId](const Json::Value& result, const std::string& error) {
        if (!error.empty() || !result["targetId"].isString())
        {
            fail("Chromium could not open a page: " + (error.empty() ? std::string("no target") : error));
            return;
        }
        targetCreated(browserId, result["targetId"].asString());
    });
}

// Runs when the page exists, which may be after the browser was removed or asked to close; both
// cases close the page instead of attaching to it.
void ChromiumEngine::targetCreated(int browserId, const std::string& targetId)
{
    const auto it = m_browsers.find(browserId);
    if (it == m_browsers.end())
    {
        // The browser went before its page came: the page goes too.
        Json::Value params;
        params["targetId"] = targetId;
        command("", "Target.closeTarget", params);
        return;
    }
    Browser& browser = *it->second;
    browser.targetId = targetId;
    // The main frame is entered under the target id, which Chromium also uses as its frame id.
    // Without this, frameFor() would give the main frame a second number.
    Browser::Frame main;
    main.id = browser.mainFrameId;
    browser.frames[targetId] = main;
    // destroyBrowser() had nothing to close while the target id was empty. Now that it is known,
    // calling it again sends the close.
    if (browser.destroying)
    {
        destroyBrowser(browserId);
        return;
    }
    Json::Value params;
    params["targetId"] = targetId;
    // Flattened sessions share the one pipe, with each message tagged by its sessionId, which is
    // the form command() and received() handle.
    params["flatten"] = true;
    command("", "Target.attachToTarget", params,
            [this, browserId, targetId](const Json::Value& result, const std::string& error) {
                if (!error.empty() || !result["sessionId"].isString())
                {
                    fail("Chromium could not attach to a page: " + error);
                    return;
                }
                setUpSession(result["sessionId"].asString(), browserId, targetId, true);
            });
}

// Prepares a page or frame session. Everything is sent before the final command that lets a
// waiting target run, so a frame held at its start meets the finished setup.
void ChromiumEngine::setUpSession(const std::string& sessionId, int browserId, const std::string& targetId, bool page)
{
    const auto browserIt = m_browsers.find(browserId);
    if (browserIt == m_browsers.end())
        return;
    std::unique_ptr<Session> session(new Session());
    session->browserId = browserId;
    session->targetId = targetId;
    session->page = page;
    // Registered before the first command, as event() ignores messages of sessions it cannot find.
    m_sessions[sessionId] = std::move(session);
    if (page)
        browserIt->second->sessionId = sessionId;

    command(sessionId, "Page.enable", Json::Value());
    command(sessionId, "Runtime.enable", Json::Value());
    command(sessionId, "Network.enable", Json::Value());
    command(sessionId, "Inspector.enable", Json::Value());
    Json::Value fetch;
    // Only document requests are paused, and before they are sent; each one then waits for
    // requestPaused() to answer. With handleAuthRequests, login challenges arrive as
    // Fetch.authRequired.
    Json::Value pattern;
    pattern["urlPattern"] = "*";
    pattern["resourceType"] = "Document";
    pattern["requestStage"] = "Request";
    fetch["patterns"].append(pattern);
    fetch["handleAuthRequests"] = true;
    command(sessionId, "Fetch.enable", fetch);
    Json::Value binding;
    // Registered ahead of the router script, which gives up in a document where the binding is not
    // a function.
    binding["name"] = kBinding;
    command(sessionId, "Runtime.addBinding", binding);
    Json::Value script;
    // Takes effect for documents created from now on, which includes the browser's initial
    // address, navigated to below.
    script["source"] = routerScript(msg::knownFunctions());
    command(sessionId, "Page.addScriptToEvaluateOnNewDocument", script);
    Json::Value attach;
    // Frames and workers that start under this session are reported by Target.attachedToTarget and
    // held until they are told to run, so event() must release each one.
    attach["autoAttach"] = true;
    attach["waitForDebuggerOnStart"] = true;
    attach["flatten"] = true;
    command(sessionId, "Target.setAutoAttach", attach);
    command(sessionId, "Runtime.runIfWaitingForDebugger", Json::Value(),
            [this, browserId, page](const Json::Value&, const std::string& error) {
                // The rest concerns the browser as a whole; a frame's session is done once it
                // runs.
                if (!page)
                    return;
                const auto it = m_browsers.find(browserId);
                if (it == m_browsers.end())
                    return;
                Browser& browser = *it->second;
                if (!error.empty())
                {
                    fail("Chromium could not set up a page: " + error);
                    return;
                }
                // Must be set before navigate(), which would otherwise put itself on the waiting
                // list. The host hears of the browser first, so that it knows the id when frame
                // and load callbacks follow.
                browser.ready = true;
                browser.reported = true;
                m_host->browserCreated(browserId);
                navigate(browserId, browser.mainFrameId, browser.initialUrl);
                std::vector<std::function<void(ChromiumEngine&)>> waiting;
                // Swapped out so that the loop runs over a list of its own. The calls follow the
                // initial navigation, in the order they were made.
                waiting.swap(browser.waiting);
                for (auto& call : waiting)
                    call(*this);
            });
}

// Does nothing for an unknown browser or frame, or when Chromium is dead. Failures come later
// through loadFailed(), not from this call.
void ChromiumEngine::navigate(int browserId, std::int64_t frameId, const std::string& url)
{
    const auto it = m_browsers.find(browserId);
    if (it == m_browsers.end() || m_dead)
        return;
    Browser& browser = *it->second;
    if (!browser.ready)
    {
        // The copy holds ids, not the Browser, so the replay looks everything up afresh.
        browser.waiting.push_back([=](ChromiumEngine& engine) { engine.navigate(browserId, frameId, url); });
        return;
    }
    std::string cdpFrame;
    // The map is keyed by Chromium's ids, so the host's number has to be searched for.
    for (const auto& frame : browser.frames)
        if (frame.second.id == frameId)
            cdpFrame = frame.first;
    if (cdpFrame.empty())
        return;
    // A frame of another site is a session of its own, which navigates it.
    std::string sessionId = browser.sessionId;
    for (const auto& session : m_sessions)
        if (session.second->browserId == browserId && session.second->targetId == cdpFrame)
            sessionId = session.first;
    Json::Value params;
    params["url"] = url;
    params["frameId"] = cdpFrame;
    command(sessionId, "Page.navigate", params,
            [this, browserId, cdpFrame, url](const Json::Value& result, const std::string& error) {
                const auto found = m_browsers.find(browserId);
                if (found == m_browsers.end())
                    return;
                // A refused command started no load and so has no loader id; it is reported as an
                // invalid address. An errorText means the load began and failed, and its loader id
                // then equals the request id in Network.loadingFailed, which lets loadFailed()
                // drop the repeat.
                if (!error.empty())
                    loadFailed(*found->second, cdpFrame, std::string(), "net::ERR_INVALID_URL", url);
                else if (result["errorText"].isString())
                    loadFailed(*found->second, cdpFrame, result.get("loaderId", "").asString(),
                               result["errorText"].asString(), url);
            });
}

// Queued until the page is ready. Afterwards, a frame without a live context drops the script, as
// there is no document to run it in. No reply is taken, so results and exceptions are not passed
// back.
void ChromiumEngine::executeScript(int browserId, std::int64_t frameId, const std::string& code,
                                   const std::string& scriptUrl, int startLine)
{
    const auto it = m_browsers.find(browserId);
    if (it == m_browsers.end() || m_dead)
        return;
    Browser& browser = *it->second;
    if (!browser.ready)
    {
        browser.waiting.push_back(
            [=](ChromiumEngine& engine) { engine.executeScript(browserId, frameId, code, scriptUrl, startLine); });
        return;
    }
    for (const auto& frame : browser.frames)
    {
        if (frame.second.id != frameId)
            continue;
        const auto context = m_contexts.find(frame.second.context);
        if (context == m_contexts.end())
            return;
        Json::Value params;
        // The line break keeps the marker effective even if the code ends in a line comment. It
        // gives the script its name in stack traces.
        params["expression"] = scriptUrl.empty() ? code : code + "\n//# sourceURL=" + scriptUrl;
        params["contextId"] = context->second->cdpId;
        command(context->second->sessionId, "Runtime.evaluate", params);
        return;
    }
}

// Carries messages both ways. Those for the browser process are posted to the host, so it is not
// re-entered from this call; those for the renderer are taken as router answers and turned into a
// script call.
void ChromiumEngine::sendProcessMessage(int browserId, CefProcessId target, CefRefPtr<CefProcessMessage> message)
{
    if (!message)
        return;
    if (target == PID_BROWSER)
    {
        post([browserId, message](ChromiumEngine& engine) { engine.m_host->processMessage(browserId, message); });
        return;
    }
    // Only answers to a known query function go further; a message with another name is dropped.
    const std::string name = message->GetName().ToString();
    bool known = false;
    for (const auto& functions : msg::knownFunctions())
        known = known || name == msg::queryName(functions.first);
    if (!known)
        return;
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    const int contextId = args->GetInt(msg::kContextId);
    const auto context = m_contexts.find(contextId);
    // An answer may come after its document has gone or the query was cancelled. The context, its
    // browser and the open entry must all still match, or the answer is dropped.
    if (context == m_contexts.end() || context->second->browserId != browserId)
        return;
    const int requestId = args->GetInt(msg::kRequestId);
    const bool success = args->GetBool(msg::kSuccess);
    const auto open = context->second->open.find(requestId);
    if (open == context->second->open.end())
        return;
    // The same rule as in the page script, so both tables stay in step. For a persistent query
    // answered success, success, failure, the entry stays twice and goes with the third; otherwise
    // the first answer removes it.
    if (!success || !open->second.second)
        context->second->open.erase(open);
    answerPage(contextId, requestId, success, args->GetString(msg::kResponse).ToString(), args->GetInt(msg::kErrorCode),
               args->GetString(msg::kErrorMessage).ToString());
}

// Builds a call such as window.__bremmelRouterAnswer(3,true,"ok",0,""). Both texts go through
// jsonText(), so quotes and line breaks stay inside their literals.
void ChromiumEngine::answerPage(int contextId, int requestId, bool success, const std::string& response, int errorCode,
                                const std::string& errorMessage)
{
    const auto context = m_contexts.find(contextId);
    if (context == m_contexts.end())
        return;
    std::ostringstream expression;
    expression << "window." << kAnswerFunction << "(" << requestId << "," << (success ? "true" : "false") << ","
               << jsonText(Json::Value(response)) << "," << errorCode << "," << jsonText(Json::Value(errorMessage))
               << ")";
    Json::Value params;
    params["expression"] = expression.str();
    // Ties the call to the document that asked, so an answer cannot land in a page loaded after
    // it.
    params["contextId"] = context->second->cdpId;
    command(context->second->sessionId, "Runtime.evaluate", params);
}

// Only passes the wish to the host, from a posted step; the page itself is closed by
// destroyBrowser().
void ChromiumEngine::closeBrowser(int browserId, bool force)
{
    post([browserId](ChromiumEngine& engine) { engine.m_host->closeRequested(browserId); });
}

// Starts the end of a browser; finishDestroy() completes it. What triggers that is whichever comes
// first of the page's closing events, an error on the close command, a dead engine or the timeout.
// Later triggers find no browser and do nothing.
void ChromiumEngine::destroyBrowser(int browserId)
{
    const auto it = m_browsers.find(browserId);
    if (it == m_browsers.end())
        return;
    Browser& browser = *it->second;
    browser.destroying = true;
    if (m_dead || browser.targetGone)
    {
        // Posted so that the host does not get browserDestroyed while it is still inside its own
        // call to this method.
        post([browserId](ChromiumEngine& engine) { engine.finishDestroy(browserId); });
        return;
    }
    if (browser.targetId.empty())
        return; // closed as soon as its page comes
    Json::Value params;
    params["targetId"] = browser.targetId;
    command("", "Target.closeTarget", params, [this, browserId](const Json::Value&, const std::string& error) {
        // Success only says the close was accepted; the actual end comes as an event.
        if (!error.empty())
            finishDestroy(browserId);
    });
    // The page's end is awaited only so long.
    std::weak_ptr<ChromiumEngine> weak = weak_from_this();
    CefPostDelayedTask(
        TID_UI,
        [weak, browserId] {
            std::shared_ptr<ChromiumEngine> self = weak.lock();
            if (self && self->m_running)
                self->finishDestroy(browserId);
        },
        m_options.replyTimeoutMs);
}

// Acts only on browsers marked as destroying, and once. Contexts are released while the browser is
// still known, so the host gets the cancellations of its open queries before browserDestroyed.
void ChromiumEngine::finishDestroy(int browserId)
{
    const auto it = m_browsers.find(browserId);
    if (it == m_browsers.end() || !it->second->destroying)
        return;
    std::vector<int> contexts;
    for (const auto& context : m_contexts)
        if (context.second->browserId == browserId)
            contexts.push_back(context.first);
    for (int context : contexts)
        releaseContext(context);
    for (auto session = m_sessions.begin(); session != m_sessions.end();)
        session = session->second->browserId == browserId ? m_sessions.erase(session) : std::next(session);
    // Removed before the host is told, so anything the host calls from there already finds the
    // browser gone.
    m_browsers.erase(browserId);
    m_host->browserDestroyed(browserId);
}

// Target events come first because they may carry no session or concern one that is ending. The
// others need a session with a living browser and are dropped without it.
void ChromiumEngine::event(const std::string& sessionId, const std::string& method, const Json::Value& params)
{
    if (method == "Target.attachedToTarget")
    {
        const std::string child = params["sessionId"].asString();
        const Json::Value& info = params["targetInfo"];
        // With an empty session id, the event comes from the attach command in targetCreated(),
        // whose reply does the setup, so neither branch below takes it. The count test keeps a
        // known session from being set up twice.
        Browser* browser = sessionId.empty() ? nullptr : browserOfSession(sessionId);
        if (browser && info["type"].asString() == "iframe" && m_sessions.count(child) == 0)
        {
            frameFor(*browser, info["targetId"].asString());
            setUpSession(child, browser->id, info["targetId"].asString(), false);
        }
        else if (!sessionId.empty() && m_sessions.count(child) == 0)
        {
            // A worker or the like: it runs on unwatched.
            command(child, "Runtime.runIfWaitingForDebugger", Json::Value());
            // Sent after the release: the target is held at its start, and detaching comes once it
            // has been told to run.
            Json::Value detach;
            detach["sessionId"] = child;
            command(sessionId, "Target.detachFromTarget", detach);
        }
        return;
    }
    if (method == "Target.detachedFromTarget")
    {
        const std::string child = params["sessionId"].asString();
        const auto session = m_sessions.find(child);
        if (session == m_sessions.end())
            return;
        // Copied out because the session is erased before they are used. Losing a frame's session
        // ends only its contexts; losing the page's session means the page is gone.
        const int browserId = session->second->browserId;
        const bool page = session->second->page;
        releaseSessionContexts(child);
        m_sessions.erase(child);
        const auto browser = m_browsers.find(browserId);
        if (page && browser != m_browsers.end())
        {
            browser->second->targetGone = true;
            if (browser->second->destroying)
                finishDestroy(browserId);
        }
        return;
    }
    if (method == "Target.targetDestroyed")
    {
        const std::string targetId = params["targetId"].asString();
        for (const auto& entry : m_browsers)
        {
            Browser& browser = *entry.second;
            if (browser.targetId != targetId)
                continue;
            browser.targetGone = true;
            // finishDestroy() erases from the map this loop walks, so the loop must be left right
            // after it.
            if (browser.destroying)
                finishDestroy(browser.id);
            else
                m_host->closeRequested(browser.id); // the page closed its own window
            return;
        }
        return;
    }
    if (method == "Target.targetCreated")
    {
        // A window a page opened by itself: windows come only through the client's pop-up decision
        // (Page.windowOpen), so Chromium's own is closed.
        const Json::Value& info = params["targetInfo"];
        const std::string opener = info.get("openerId", "").asString();
        // Pages from createTarget have no opener and stay open.
        if (opener.empty() || info["type"].asString() != "page")
            return;
        for (const auto& entry : m_browsers)
        {
            if (entry.second->targetId == opener)
            {
                Json::Value close;
                close["targetId"] = info["targetId"];
                command("", "Target.closeTarget", close);
                return;
            }
        }
        return;
    }

    Browser* browser = browserOfSession(sessionId);
    if (!browser)
        return;
    Session& session = *m_sessions[sessionId];
    if (method == "Fetch.requestPaused")
        requestPaused(sessionId, params);
    else if (method == "Fetch.authRequired")
        authRequired(sessionId, params);
    else if (method == "Page.frameAttached")
    {
        const std::string cdpFrame = params["frameId"].asString();
        // The frame may be known already through frameFor(). Its parent is looked up first, so the
        // host has heard of the parent before the child.
        if (browser->frames.count(cdpFrame) == 0)
        {
            const std::int64_t parent = frameFor(*browser, params["parentFrameId"].asString());
            Browser::Frame frame;
            frame.id = BrowserProcess::instance().nextFrameId();
            browser->frames[cdpFrame] = frame;
            m_host->frameAttached(browser->id, frame.id, parent, std::string());
        }
    }
    else if (method == "Page.frameNavigated")
    {
        const Json::Value& info = params["frame"];
        const std::string cdpFrame = info["id"].asString();
        // Called before the map is indexed, so the entry below exists and has a number.
        const std::int64_t id = frameFor(*browser, cdpFrame);
        Browser::Frame& frame = browser->frames[cdpFrame];
        const std::string url = info["url"].asString() + info.get("urlFragment", "").asString();
        frame.loaderId = info.get("loaderId", "").asString();
        // A failed load shows Chromium's error page; the frame keeps the address it had.
        frame.errorPage = url.compare(0, 13, "chrome-error:") == 0;
        if (!frame.errorPage)
        {
            frame.url = url;
            m_host->navigationCommitted(browser->id, id, url);
        }
    }
    else if (method == "Page.navigatedWithinDocument")
    {
        const auto frame = browser->frames.find(params["frameId"].asString());
        if (frame != browser->frames.end())
        {
            frame->second.url = params["url"].asString();
            m_host->navigationCommitted(browser->id, frame->second.id, frame->second.url);
        }
    }
    else if (method == "Page.loadEventFired" || method == "Page.frameStoppedLoading")
    {
        // The load event names no frame and means the session's own one. A main frame's stop event
        // and a sub-frame's load event are both turned away by the test below.
        const std::string cdpFrame = method == "Page.loadEventFired" ? session.targetId : params["frameId"].asString();
        const auto frame = browser->frames.find(cdpFrame);
        // The main frame's load is its load event; a sub-frame's, its stop.
        const bool main = cdpFrame == browser->targetId;
        if (frame == browser->frames.end() || main != (method == "Page.loadEventFired"))
            return;
        Browser::Frame& state = frame->second;
        // Nothing is reported for an error page, for a frame that has committed no address, or for
        // a document whose end was already told.
        if (state.errorPage || state.url.empty() || state.loadReported == state.loaderId)
            return;
        state.loadReported = state.loaderId;
        m_host->loadEnd(browser->id, state.id, state.status);
    }
    else if (method == "Network.requestWillBeSent")
    {
        // A redirect repeats the event under the same request id, so the entry is overwritten and
        // a failure is reported with the latest address.
        if (params["type"].asString() == "Document")
            browser->documents[params["requestId"].asString()] =
                std::make_pair(params["frameId"].asString(), params["request"]["url"].asString());
    }
    else if (method == "Network.responseReceived")
    {
        if (params["type"].asString() != "Document")
            return;
        const auto frame = browser->frames.find(params["frameId"].asString());
        if (frame != browser->frames.end())
            frame->second.status = params["response"].get("status", 200).asInt();
    }
    else if (method == "Network.loadingFinished")
        browser->documents.erase(params["requestId"].asString());
    else if (method == "Network.loadingFailed")
    {
        const auto document = browser->documents.find(params["requestId"].asString());
        // Failures of images, scripts and other parts of a page are not in the table and end here.
        if (document == browser->documents.end())
            return;
        const std::pair<std::string, std::string> where = document->second;
        browser->documents.erase(document);
        loadFailed(*browser, where.first, params["requestId"].asString(), params["errorText"].asString(), where.second);
    }
    else if (method == "Runtime.executionContextCreated")
        contextCreated(sessionId, params["context"]);
    else if (method == "Runtime.executionContextDestroyed")
    {
        const int cdpId = params["executionContextId"].asInt();
        for (const auto& context : m_contexts)
            if (context.second->sessionId == sessionId && context.second->cdpId == cdpId)
            {
                // Releasing erases the entry the loop stands on, so the loop has to stop here.
                releaseContext(context.first);
                break;
            }
    }
    else if (method == "Runtime.executionContextsCleared")
        releaseSessionContexts(sessionId);
    else if (method == "Runtime.bindingCalled")
        bindingCalled(sessionId, params);
    else if (method == "Page.javascriptDialogOpening")
    {
        session.dialogOpen = true;
        std::weak_ptr<ChromiumEngine> weak = weak_from_this();
        const std::string type = params["type"].asString();
        // The host may answer later and from another thread. The answer carries the session's id,
        // not the Session, which may be gone by then; the page's script stands still until the
        // command is sent.
        IEngineHost::DialogAnswer answer = [weak, sessionId](bool accept, const std::string& input) {
            CefPostTask(TID_UI, [weak, sessionId, accept, input] {
                std::shared_ptr<ChromiumEngine> self = weak.lock();
                if (!self || !self->m_running)
                    return;
                Json::Value handle;
                handle["accept"] = accept;
                handle["promptText"] = input;
                self->command(sessionId, "Page.handleJavaScriptDialog", handle);
            });
        };
        if (type == "beforeunload")
        {
            answer(true, std::string()); // leaving is the application's decision, already taken
            return;
        }
        m_host->jsDialog(browser->id, params["url"].asString(), dialogType(type), params["message"].asString(),
                         params.get("defaultPrompt", "").asString(), answer);
    }
    else if (method == "Page.javascriptDialogClosed")
        session.dialogOpen = false;
    else if (method == "Page.windowOpen")
    {
        CefPopupFeatures features;
        for (const Json::Value& feature : params["windowFeatures"])
        {
            const std::string text = feature.asString();
            // "width=400" splits into "width" and 400. Entries without '=' and other keys are
            // skipped, and the Set flags tell a given 0 from a value that was not given.
            const std::size_t eq = text.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key = text.substr(0, eq);
            const int value = std::atoi(text.c_str() + eq + 1);
            if (key == "width")
                features.width = value, features.widthSet = 1;
            else if (key == "height")
                features.height = value, features.heightSet = 1;
            else if (key == "left")
                features.x = value, features.xSet = 1;
            else if (key == "top")
                features.y = value, features.ySet = 1;
        }
        // The event names no opening frame, so the session's own frame is taken: the sub-frame in
        // its own session, otherwise the main frame.
        const auto frame = browser->frames.find(session.targetId);
        m_host->popupRequested(browser->id, frame == browser->frames.end() ? browser->mainFrameId : frame->second.id,
                               params["url"].asString(), features);
    }
    else if (method == "Inspector.targetCrashed")
    {
        // Open queries are cancelled before the crash is reported. When a frame's own process
        // dies, the page lives on, so the host hears of no crash.
        releaseSessionContexts(sessionId);
        if (session.page)
            m_host->renderProcessTerminated(browser->id, TS_PROCESS_CRASHED);
    }
}

// Chromium holds the request until it is continued or failed by its id, so each path sends exactly
// one of the two.
void ChromiumEngine::requestPaused(const std::string& sessionId, const Json::Value& params)
{
    Browser* browser = browserOfSession(sessionId);
    Json::Value answer;
    answer["requestId"] = params["requestId"];
    if (!browser || params["resourceType"].asString() != "Document")
    {
        command(sessionId, "Fetch.continueRequest", answer);
        return;
    }
    const std::int64_t frameId = frameFor(*browser, params["frameId"].asString());
    // A browser being destroyed refuses further documents without asking the host. The presence of
    // redirectedRequestId marks a request that follows a redirect.
    const bool allowed =
        !browser->destroying && m_host->beforeBrowse(browser->id, frameId, params["request"]["url"].asString(), false,
                                                     params.isMember("redirectedRequestId"));
    if (allowed)
        command(sessionId, "Fetch.continueRequest", answer);
    else
    {
        // Comes back as net::ERR_BLOCKED_BY_CLIENT in Network.loadingFailed, which is how the host
        // gets the load error for its own refusal.
        answer["errorReason"] = "BlockedByClient";
        command(sessionId, "Fetch.failRequest", answer);
    }
}

void ChromiumEngine::authRequired(const std::string& sessionId, const Json::Value& params)
{
    Browser* browser = browserOfSession(sessionId);
    if (!browser)
        return;
    const Json::Value& challenge = params["authChallenge"];
    std::string host;
    int port = 0;
    hostAndPort(challenge["origin"].asString(), host, port);
    // A challenge that names no frame is put down to the main frame.
    const std::int64_t frameId = frameFor(*browser, params.get("frameId", browser->targetId).asString());
    std::weak_ptr<ChromiumEngine> weak = weak_from_this();
    // A copy, as the event's parameters are gone when the host answers. The request waits until
    // then.
    const Json::Value requestId = params["requestId"];
    IEngineHost::AuthAnswer answer = [weak, sessionId, requestId](bool provide, const std::string& username,
                                                                  const std::string& password) {
        CefPostTask(TID_UI, [weak, sessionId, requestId, provide, username, password] {
            std::shared_ptr<ChromiumEngine> self = weak.lock();
            if (!self || !self->m_running)
                return;
            Json::Value reply;
            reply["requestId"] = requestId;
            reply["authChallengeResponse"]["response"] = provide ? "ProvideCredentials" : "CancelAuth";
            if (provide)
            {
                reply["authChallengeResponse"]["username"] = username;
                reply["authChallengeResponse"]["password"] = password;
            }
            self->command(sessionId, "Fetch.continueWithAuth", reply);
        });
    };
    m_host->authRequired(browser->id, frameId, challenge["source"].asString() == "Proxy", host, port,
                         challenge["realm"].asString(), lower(challenge["scheme"].asString()), answer);
}

void ChromiumEngine::loadFailed(Browser& browser, const std::string& cdpFrameId, const std::string& loaderId,
                                const std::string& errorText, const std::string& url)
{
    // The loader id identifies one navigation. Without it, the frame id, a space and the address
    // take its place. insert() tells by its second member whether the key is new, and a known one
    // is not reported again.
    const std::string key = loaderId.empty() ? cdpFrameId + " " + url : loaderId;
    if (!browser.failures.insert(key).second)
        return;
    const std::int64_t frameId = frameFor(browser, cdpFrameId);
    m_host->loadError(browser.id, frameId, errorCodeOf(errorText), errorText, url);
}

void ChromiumEngine::contextCreated(const std::string& sessionId, const Json::Value& description)
{
    const Json::Value& aux = description["auxData"];
    // Only a document's main script world counts, as that is where the router functions live;
    // isolated worlds are passed over.
    if (!aux["isDefault"].asBool())
        return;
    Browser* browser = browserOfSession(sessionId);
    if (!browser)
        return;
    const std::string cdpFrame = aux["frameId"].asString();
    // Makes sure the frame has a number before the map is indexed at the end, which would
    // otherwise add a blank entry.
    frameFor(*browser, cdpFrame);
    std::unique_ptr<Context> context(new Context());
    context->sessionId = sessionId;
    context->cdpId = description["id"].asInt();
    context->browserId = browser->id;
    context->cdpFrameId = cdpFrame;
    const int id = ++m_lastContextId;
    m_contexts[id] = std::move(context);
    browser->frames[cdpFrame].context = id;
}

void ChromiumEngine::releaseContext(int contextId)
{
    const auto it = m_contexts.find(contextId);
    if (it == m_contexts.end())
        return;
    // Taken out of the map before any cancellation is sent: the host may answer from inside that
    // call, and sendProcessMessage() must then find no context. Queries still waiting for their
    // origin were not passed on, so they need no cancellation.
    std::unique_ptr<Context> context = std::move(it->second);
    m_contexts.erase(it);
    const auto browser = m_browsers.find(context->browserId);
    if (browser != m_browsers.end())
    {
        // A newer document may have put its own context in the frame already; only this context's
        // number is cleared.
        const auto frame = browser->second->frames.find(context->cdpFrameId);
        if (frame != browser->second->frames.end() && frame->second.context == contextId)
            frame->second.context = 0;
    }
    // The document is gone: what it asked and was not answered is cancelled, as its router would.
    for (const auto& open : context->open)
        sendCancel(context->browserId, contextId, open.second.first, open.first);
}

// Ids are gathered first because releaseContext() erases from the map.
void ChromiumEngine::releaseSessionContexts(const std::string& sessionId)
{
    std::vector<int> ids;
    for (const auto& context : m_contexts)
        if (context.second->sessionId == sessionId)
            ids.push_back(context.first);
    for (int id : ids)
        releaseContext(id);
}

void ChromiumEngine::sendCancel(int browserId, int contextId, const std::string& function, int requestId)
{
    // The host pointer is cleared by stop(), after which there is no one to tell.
    if (!m_host)
        return;
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(msg::cancelName(function));
    // Context and request id take the same places as in the query message, so the receiver can
    // find the query they belong to.
    message->GetArgumentList()->SetInt(msg::kContextId, contextId);
    message->GetArgumentList()->SetInt(msg::kRequestId, requestId);
    m_host->processMessage(browserId, message);
}

void ChromiumEngine::bindingCalled(const std::string& sessionId, const Json::Value& params)
{
    if (params["name"].asString() != kBinding)
        return;
    const int cdpId = params["executionContextId"].asInt();
    int contextId = 0;
    // Both the session and Chromium's id have to match, since two sessions may use the same
    // number.
    for (const auto& context : m_contexts)
        if (context.second->sessionId == sessionId && context.second->cdpId == cdpId)
            contextId = context.first;
    if (contextId == 0)
        return;
    Context& context = *m_contexts[contextId];
    Json::Value call;
    // The payload is free text from the page. The integer test comes before asInt(), which throws
    // for values outside the range of int.
    if (!parseJson(params["payload"].asString(), call) || !call.isObject() || !call["fn"].isString() ||
        !call["id"].isInt() || call["id"].asInt() <= 0)
        return;
    const std::string function = call["fn"].asString();
    bool known = false;
    for (const auto& functions : msg::knownFunctions())
        known = known || functions.first == function;
    if (!known)
        return;
    const int requestId = call["id"].asInt();
    const std::string kind = call["kind"].asString();
    if (kind == "cancel")
    {
        // If query 5 is cancelled before its origin has been read, 5 is only marked here;
        // deliverQuery() later removes the mark and sends nothing, so the host hears of neither.
        // If 5 is already open, it is erased and the host is told. Other ids are ignored.
        if (context.awaitingOrigin.count(requestId) != 0)
            context.cancelledEarly.insert(requestId);
        else if (context.open.erase(requestId) != 0)
            sendCancel(context.browserId, contextId, function, requestId);
        return;
    }
    if (kind != "query" || !call["request"].isString())
        return;
    const std::string request = call["request"].asString();
    const bool persistent = call["persistent"].asBool();
    context.awaitingOrigin.insert(requestId);
    // The frame's origin is read in the calling document itself: what the page sends proves nothing.
    Json::Value evaluate;
    evaluate["expression"] = "location.origin";
    evaluate["contextId"] = cdpId;
    // Returns the string itself in place of a handle to a remote value.
    evaluate["returnByValue"] = true;
    command(sessionId, "Runtime.evaluate", evaluate,
            [this, contextId, function, requestId, request, persistent](const Json::Value& result,
                                                                        const std::string& error) {
                const Json::Value& value = result["result"]["value"];
                // Any failure to read gives an empty origin, which deliverQuery() refuses.
                const bool read = error.empty() && !result.isMember("exceptionDetails") && value.isString();
                deliverQuery(contextId, function, requestId, request, persistent, read ? value.asString() : "");
            });
}

void ChromiumEngine::deliverQuery(int contextId, const std::string& function, int requestId, const std::string& request,
                                  bool persistent, const std::string& origin)
{
    const auto it = m_contexts.find(contextId);
    // The document may have gone while its origin was being read; the query then ends without an
    // answer.
    if (it == m_contexts.end())
        return;
    Context& context = *it->second;
    context.awaitingOrigin.erase(requestId);
    if (context.cancelledEarly.erase(requestId) != 0)
        return;
    const auto browser = m_browsers.find(context.browserId);
    if (browser == m_browsers.end())
        return;
    const auto frame = browser->second->frames.find(context.cdpFrameId);
    if (frame == browser->second->frames.end())
        return;
    // The committed address must be the calling document's: a document with an origin of its own
    // (about:blank, data:, sandboxed) or one that is no longer the frame's current one is refused here.
    const std::string expected = webOrigin(frame->second.url);
    if (origin.empty() || expected.empty() || origin != expected)
    {
        // The page gets onFailure with code -1. The query was not entered as open, so the host is
        // not involved.
        answerPage(contextId, requestId, false, std::string(), kCanceledErrorCode, kCanceledErrorMessage);
        return;
    }
    // Entered before the message goes out, because the host may answer at once and
    // sendProcessMessage() looks for this entry.
    context.open[requestId] = std::make_pair(function, persistent);
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(msg::queryName(function));
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetInt(msg::kContextId, contextId);
    args->SetInt(msg::kRequestId, requestId);
    args->SetString(msg::kRequest, request);
    args->SetBool(msg::kPersistent, persistent);
    // Sent as text because frame numbers have 64 bits and SetInt takes an int.
    args->SetString(msg::kFrameId, std::to_string(frame->second.id));
    m_host->processMessage(context.browserId, message);
}

} // namespace cef_shim
