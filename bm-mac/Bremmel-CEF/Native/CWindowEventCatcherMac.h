#pragma once

#include "bm-mac/Bremmel-CEF/Native/IWindowEventCatcher.h"

namespace macos_shim
{
class ContentView;
class ContentWindow;
} // namespace macos_shim

namespace bremmel
{

// Observes the view's frame changes and the moves of its window until it is deleted. Main thread
// only, as the notifications arrive there.
class CWindowEventCatcherMac : public IWindowEventCatcher
{
public:
    explicit CWindowEventCatcherMac(macos_shim::ContentView* view);
    ~CWindowEventCatcherMac() override;
    CWindowEventCatcherMac(const CWindowEventCatcherMac&) = delete;
    CWindowEventCatcherMac& operator=(const CWindowEventCatcherMac&) = delete;

    void setEventHandler(IEventHanlder* handler) override;

private:
    void resizeView();
    void moveView();

    macos_shim::ContentView* m_view;
    const macos_shim::ContentWindow* m_window = nullptr;
    IEventHanlder* m_handler = nullptr;
    unsigned long m_frameObserver = 0;
    unsigned long m_moveObserver = 0;
};

} // namespace bremmel
