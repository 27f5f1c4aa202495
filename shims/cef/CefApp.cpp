/*
 * Implements the framework's entry points: sub-process dispatch, start-up, the UI message loop and
 * shutdown, along with the command line, request and scripting-context classes. CefExecuteProcess
 * turns away the browser process with -1, and CefInitialize then picks an engine from the stored
 * options, starts BrowserProcess with it and posts the application's first callback. That callback
 * waits until CefRunMessageLoop or CefDoMessageLoopWork runs the UI tasks. The quit flag is shared
 * by the loop functions and the in-process engine, and stays set until CefShutdown clears it on
 * the UI thread.
 */
#include "shims/cef/CefApp.h"

#include "shims/cef/BrowserProcess.h"
#include "shims/cef/CefTask.h"
#include "shims/cef/ChromiumEngine.h"
#include "shims/cef/EngineOptions.h"
#include "shims/cef/InProcessEngine.h"
#include "shims/cef/TaskThreads.h"
#include "shims/macos/RunLoop.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace
{

std::atomic<bool> g_quitRequested{false};
std::atomic<bool> g_inMessageLoop{false};
std::atomic<int> g_nextContextId{0};

// The value of "--name=value" or "--name value" among the arguments; empty when absent.
bool findSwitch(int argc, const char* const* argv, const std::string& name, std::string& value)
{
    // The prefix is compared together with its "=", so a longer name such as "--typed=x" does not
    // match "type". For "--type=renderer" the prefix has 6 characters and the value starts at
    // index 7. `value` is written only on a match.
    const std::string prefix = "--" + name;
    for (int i = 1; i < argc && argv && argv[i]; ++i)
    {
        const std::string arg = argv[i];
        if (arg == prefix)
        {
            // A bare switch at the end of the arguments still counts as found, with an empty
            // value.
            value = (i + 1 < argc && argv[i + 1]) ? argv[i + 1] : "";
            return true;
        }
        if (arg.compare(0, prefix.size() + 1, prefix + "=") == 0)
        {
            value = arg.substr(prefix.size() + 1);
            return true;
        }
    }
    return false;
}

std::mutex& optionsMutex()
{
    // Allocated once and never freed, as are the options below, so both stay usable while static
    // objects are destroyed at exit.
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

cef_shim::EngineOptions& options()
{
    static auto* current = new cef_shim::EngineOptions();
    return *current;
}

} // namespace

void cef_shim::setEngineOptions(const EngineOptions& value)
{
    std::lock_guard<std::mutex> lock(optionsMutex());
    options() = value;
}

cef_shim::EngineOptions cef_shim::engineOptions()
{
    std::lock_guard<std::mutex> lock(optionsMutex());
    return options();
}

bool cef_shim::InProcessEngine::quitRequested()
{
    return g_quitRequested;
}

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine()
{
    return new CefCommandLine();
}

void CefCommandLine::InitFromArgv(int argc, const char* const* argv)
{
    m_switches.clear();
    m_arguments.clear();
    for (int i = 1; i < argc && argv && argv[i]; ++i)
    {
        const std::string arg = argv[i];
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0)
        {
            const std::size_t eq = arg.find('=');
            // "--type=renderer" has its "=" at index 6, so the name is the 4 characters from index
            // 2 and the value starts at 7. Without "=" the value is empty, and a word that follows
            // is stored as a plain argument.
            m_switches.emplace_back(arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2),
                                    eq == std::string::npos ? std::string() : arg.substr(eq + 1));
        }
        else
            m_arguments.push_back(arg);
    }
}

bool CefCommandLine::HasSwitch(const CefString& name) const
{
    const std::string key = name.ToString();
    for (const auto& entry : m_switches)
        if (entry.first == key)
            return true;
    return false;
}

CefString CefCommandLine::GetSwitchValue(const CefString& name) const
{
    const std::string key = name.ToString();
    // The first entry of a name wins, so appending a switch that is already present does not
    // change the value read here. An absent switch and one without a value both give an empty
    // string; HasSwitch tells them apart.
    for (const auto& entry : m_switches)
        if (entry.first == key)
            return entry.second;
    return CefString();
}

void CefCommandLine::AppendSwitch(const CefString& name)
{
    m_switches.emplace_back(name.ToString(), std::string());
}

void CefCommandLine::AppendSwitchWithValue(const CefString& name, const CefString& value)
{
    m_switches.emplace_back(name.ToString(), value.ToString());
}

std::vector<CefString> CefCommandLine::GetArguments() const
{
    return m_arguments;
}

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windowsSandboxInfo)
{
    std::string type;
    if (!findSwitch(args.argc, args.argv, "type", type))
        return -1;
    if (application)
    {
        CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
        commandLine->InitFromArgv(args.argc, args.argv);
        application->OnBeforeCommandLineProcessing(type, commandLine);
    }
    // A renderer here has no browser process to serve: it readies its scripting engine and ends.
    if (type == "renderer" && application)
    {
        if (CefRefPtr<CefRenderProcessHandler> handler = application->GetRenderProcessHandler())
            handler->OnWebKitInitialized();
    }
    return 0;
}

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windowsSandboxInfo)
{
    cef_shim::BrowserProcess& process = cef_shim::BrowserProcess::instance();
    if (process.running())
        return false;
    // The folder is made before the application or the engine is touched, so a failure here leaves
    // nothing to undo. A folder that already exists is not an error.
    if (!settings.cache_path.empty())
    {
        std::error_code error;
        std::filesystem::create_directories(settings.cache_path.ToString(), error);
        if (error)
            return false;
    }
    if (application)
    {
        CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
        commandLine->InitFromArgv(args.argc, args.argv);
        application->OnBeforeCommandLineProcessing(CefString(), commandLine);
    }
    // A copy taken at this moment: options set after this call only affect a later CefInitialize.
    const cef_shim::EngineOptions engineOptions = cef_shim::engineOptions();
    std::shared_ptr<cef_shim::IEngine> engine;
    if (engineOptions.kind == cef_shim::EngineOptions::Kind::Chromium)
        engine = std::make_shared<cef_shim::ChromiumEngine>(engineOptions);
    else
        engine = std::make_shared<cef_shim::InProcessEngine>();
    if (!process.start(settings, application, engine))
        return false;
    cef_shim::TaskThreads::instance().startIo();
    CefRefPtr<CefBrowserProcessHandler> handler = application ? application->GetBrowserProcessHandler() : nullptr;
    // Posted, not called directly, so the handler runs as a UI task; the capture holds a reference
    // to it until then.
    if (handler)
        CefPostTask(TID_UI, [handler] { handler->OnContextInitialized(); });
    return true;
}

void CefRunMessageLoop()
{
    if (g_quitRequested)
        return;
    g_inMessageLoop = true;
    macos_shim::RunLoop::main()->run();
    g_inMessageLoop = false;
}

void CefQuitMessageLoop()
{
    // A quit with no loop running is remembered: the next CefRunMessageLoop returns at once.
    g_quitRequested = true;
    if (g_inMessageLoop)
        macos_shim::RunLoop::main()->stop();
}

void CefDoMessageLoopWork()
{
    macos_shim::RunLoop::main()->runPending();
}

void CefShutdown()
{
    // Off the UI thread this does nothing and the framework keeps running.
    if (!CefCurrentlyOn(TID_UI))
        return;
    cef_shim::BrowserProcess::instance().stop();
    cef_shim::TaskThreads::instance().stop();
    // Without this reset, a loop run after a new CefInitialize would return at once.
    g_quitRequested = false;
}

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client, const CefString& url,
                                   const CefBrowserSettings& settings, CefRefPtr<CefRequestContext> requestContext)
{
    // The window settings and request context are not used. An id of 0 means the framework is not
    // running, which becomes false.
    return cef_shim::BrowserProcess::instance().createBrowser(client, url.ToString(), false, windowInfo) != 0;
}

CefRefPtr<CefRequest> CefRequest::Create()
{
    return new CefRequest();
}

CefV8Context::CefV8Context(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame)
    : m_browser(browser), m_frame(frame), m_id(++g_nextContextId)
{}

void CefV8Context::setQueryFunction(const std::string& name, QueryFunction function)
{
    // An invalidated context takes no new functions, as they could restore the reference cycle
    // that invalidate broke.
    if (m_valid)
        m_queryFunctions[name] = std::move(function);
}

void CefV8Context::setCancelFunction(const std::string& name, CancelFunction function)
{
    if (m_valid)
        m_cancelFunctions[name] = std::move(function);
}

CefV8Context::QueryFunction CefV8Context::queryFunction(const std::string& name) const
{
    const auto it = m_queryFunctions.find(name);
    // An unknown name gives an empty function, which the caller must test before calling. The copy
    // stays callable even if the context is invalidated meanwhile.
    return it == m_queryFunctions.end() ? QueryFunction() : it->second;
}

CefV8Context::CancelFunction CefV8Context::cancelFunction(const std::string& name) const
{
    const auto it = m_cancelFunctions.find(name);
    return it == m_cancelFunctions.end() ? CancelFunction() : it->second;
}

std::vector<std::string> CefV8Context::functionNames() const
{
    // Query names come first, then cancel names, each group in sorted order; a name used in both
    // maps appears twice.
    std::vector<std::string> names;
    for (const auto& entry : m_queryFunctions)
        names.push_back(entry.first);
    for (const auto& entry : m_cancelFunctions)
        names.push_back(entry.first);
    return names;
}

void CefV8Context::invalidate()
{
    m_valid = false;
    // The functions may hold what holds this context; letting go of them breaks the cycle.
    std::map<std::string, QueryFunction> queries;
    std::map<std::string, CancelFunction> cancels;
    // Swapping empties the members before any function is destroyed. The locals go at the closing
    // brace, so a destructor that calls back into this context finds it invalid with empty maps.
    queries.swap(m_queryFunctions);
    cancels.swap(m_cancelFunctions);
}
