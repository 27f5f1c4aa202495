#pragma once

#include <chrono>
#include <memory>

namespace macos_shim
{

class DockTile;
class Window;
struct Image;

// The application object: its modal loop, its Dock tile and its icon. Main thread only, but
// stopModal, which any thread may call.
class Application
{
public:
    // Answers of a modal session: ended by stopModal, or given up because the time limit passed.
    static constexpr long kModalResponseStop = -1000;
    static constexpr long kModalResponseAbort = -1001;

    static Application& shared();

    // Shows the window and runs the main run loop modally for it: posted work (the main queue
    // among it) runs inside, until stopModal ends the session. Answers how it ended.
    long runModalForWindow(Window& window);
    // Ends the innermost modal session. Safe from any thread.
    void stopModal();
    // Ends the modal session of this window only, when it runs; any other session goes on. Safe
    // from any thread.
    void stopModalForWindow(const Window& window);
    // The window of the innermost modal session, or null.
    Window* modalWindow() const;

    DockTile& dockTile();
    // The application's icon.
    std::shared_ptr<const Image> applicationIconImage() const;

    // The test side. A limit above zero ends a modal session that runs longer with
    // kModalResponseAbort, so a dialog nobody closes cannot hold a test forever; zero runs
    // sessions until they are stopped.
    void setModalTimeLimit(std::chrono::milliseconds limit);
    // How the last modal session that returned ended (0 before any).
    long lastModalResponse() const;

private:
    Application();

    std::unique_ptr<DockTile> m_dockTile;
    std::shared_ptr<const Image> m_icon;
    std::chrono::milliseconds m_modalLimit{0};
    long m_lastModalResponse = 0;
};

} // namespace macos_shim
