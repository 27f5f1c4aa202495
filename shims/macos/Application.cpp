/*
 * Runs modal sessions for windows on top of the main RunLoop and keeps the Dock tile and icon.
 * runModalForWindow passes the window's address to the loop as the session's identity;
 * stopModalForWindow and modalWindow rely on that same address.
 */
#include "shims/macos/Application.h"

#include "shims/macos/DockTile.h"
#include "shims/macos/RunLoop.h"
#include "shims/macos/ShimLog.h"
#include "shims/macos/View.h"
#include "shims/macos/Window.h"

namespace macos_shim
{

// runModal's result is compared with and returned as Application's own codes without translation,
// so the two sets must stay equal.
static_assert(Application::kModalResponseStop == RunLoop::kModalResponseStop, "one code for a stopped session");
static_assert(Application::kModalResponseAbort == RunLoop::kModalResponseAbort, "one code for an aborted session");

Application::Application()
    : m_dockTile(new DockTile), m_icon(std::make_shared<Image>(Image{"NSApplicationIcon", 128, 128}))
{}

Application& Application::shared()
{
    // Made once and never destroyed: the main queue may still run work while the process exits.
    static Application* const application = new Application;
    return *application;
}

long Application::runModalForWindow(Window& window)
{
    window.makeKeyAndOrderFront();
    const std::shared_ptr<RunLoop> loop = RunLoop::main();
    // A limit of zero or less picks the overload without a time limit.
    const long response = m_modalLimit.count() > 0 ? loop->runModal(&window, m_modalLimit) : loop->runModal(&window);
    if (response == kModalResponseAbort)
        shimLog("runModalForWindow: the modal session of window \"" + window.title() +
                "\" ran past its time limit and was aborted");
    // With nested sessions the inner one returns first, so the outer one's answer overwrites it
    // here.
    m_lastModalResponse = response;
    return response;
}

void Application::stopModal()
{
    RunLoop::main()->stopModal();
}

void Application::stopModalForWindow(const Window& window)
{
    RunLoop::main()->stopModal(&window);
}

Window* Application::modalWindow() const
{
    // The loop knows the session as an untyped pointer. The cast back is valid because
    // runModalForWindow passes a Window; a session started with another kind of object would break
    // it.
    return static_cast<Window*>(const_cast<void*>(RunLoop::main()->modalSession()));
}

DockTile& Application::dockTile()
{
    return *m_dockTile;
}

std::shared_ptr<const Image> Application::applicationIconImage() const
{
    return m_icon;
}

void Application::setModalTimeLimit(std::chrono::milliseconds limit)
{
    m_modalLimit = limit;
}

long Application::lastModalResponse() const
{
    return m_lastModalResponse;
}

} // namespace macos_shim
