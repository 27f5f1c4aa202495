#pragma once

#include "shims/cef/CefBrowser.h"
#include "shims/cef/CefValues.h"

#include <string>
#include <vector>

// The application's side of the framework: one CefApp per process, handed to CefExecuteProcess and
// CefInitialize, with a handler for the browser process and one for renderers.

// The process's switches, as the framework sees them.
class CefCommandLine : public CefBaseRefCounted
{
public:
    static CefRefPtr<CefCommandLine> CreateCommandLine();
    void InitFromArgv(int argc, const char* const* argv);
    bool HasSwitch(const CefString& name) const;
    CefString GetSwitchValue(const CefString& name) const;
    void AppendSwitch(const CefString& name);
    void AppendSwitchWithValue(const CefString& name, const CefString& value);
    std::vector<CefString> GetArguments() const;

private:
    CefCommandLine() = default;
    std::vector<std::pair<std::string, std::string>> m_switches;
    std::vector<CefString> m_arguments;
    IMPLEMENT_REFCOUNTING(CefCommandLine);
};

class CefSchemeRegistrar
{
};

class CefResourceBundleHandler : public CefBaseRefCounted
{
};

class CefBrowserProcessHandler : public CefBaseRefCounted
{
public:
    // The framework is ready (posted by CefInitialize): browsers may be created from here on.
    virtual void OnContextInitialized() {}
};

class CefRenderProcessHandler : public CefBaseRefCounted
{
public:
    // The renderer's scripting engine is ready; once per renderer, before any context exists.
    virtual void OnWebKitInitialized() {}
    virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser) {}
    virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) {}
    virtual void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefV8Context> context)
    {}
    virtual void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefV8Context> context)
    {}
    // A message from the browser process; true when it was handled.
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                          CefRefPtr<CefProcessMessage> message)
    {
        return false;
    }
};

class CefApp : public CefBaseRefCounted
{
public:
    virtual void OnBeforeCommandLineProcessing(const CefString& processType, CefRefPtr<CefCommandLine> commandLine) {}
    virtual void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) {}
    virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() { return nullptr; }
    virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
    virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

// A sub-process (a "--type=" switch among the arguments) runs here and answers its exit code, 0 or
// more; the browser process gets -1 and goes on to CefInitialize.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windowsSandboxInfo);
// Starts the framework; OnContextInitialized follows as a UI task. False (and nothing posted) when it
// is already running or its settings cannot be used (a cache folder that cannot be made).
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windowsSandboxInfo);
// Runs the UI thread's tasks until CefQuitMessageLoop (from any thread, or from a task).
void CefRunMessageLoop();
void CefQuitMessageLoop();
// Runs the UI tasks already waiting and returns.
void CefDoMessageLoopWork();
// Stops the framework: browsers still open are dropped without callbacks, waiting and delayed tasks
// are discarded, the framework's threads are joined.
void CefShutdown();
