/*
 * Models windows, their buttons and their controllers as plain state, so clicks and closing can be
 * driven from code. A controller builds its window on the first call to window() and keeps it for
 * later calls. A click goes through performClick to the stored action, and the close button goes
 * through performClose, which asks the delegate first. Showing, centring and closing a window just
 * set flags that can be read back.
 */
#include "shims/macos/Window.h"

namespace macos_shim
{

bool WindowDelegate::windowShouldClose(Window&)
{
    // A delegate that does not override this lets the window close.
    return true;
}

Button::Button(std::string identifier, Type type, std::string title)
    : m_identifier(std::move(identifier)), m_type(type), m_title(std::move(title))
{}

const std::string& Button::identifier() const
{
    return m_identifier;
}

Button::Type Button::type() const
{
    return m_type;
}

const std::string& Button::title() const
{
    return m_title;
}

bool Button::state() const
{
    return m_state;
}

void Button::setState(bool on)
{
    m_state = on;
}

bool Button::isEnabled() const
{
    return m_enabled;
}

void Button::setEnabled(bool enabled)
{
    m_enabled = enabled;
}

void Button::setAction(std::function<void()> action)
{
    m_action = std::move(action);
}

void Button::performClick()
{
    if (!m_enabled)
        return;
    // The state turns over before the action runs, so the action of a check box reads the new
    // state. setState changes the state without running the action.
    if (m_type == Type::CheckBox)
        m_state = !m_state;
    // A copy: the action may replace or drop the button's action while it runs.
    const std::function<void()> action = m_action;
    if (action)
        action();
}

Window::Window(std::string title) : m_title(std::move(title)) {}

const std::string& Window::title() const
{
    return m_title;
}

void Window::setTitle(const std::string& title)
{
    m_title = title;
}

const std::string& Window::nibName() const
{
    return m_nibName;
}

void Window::setNibName(const std::string& name)
{
    m_nibName = name;
}

void Window::setDelegate(WindowDelegate* delegate)
{
    m_delegate = delegate;
}

WindowDelegate* Window::delegate() const
{
    return m_delegate;
}

void Window::addButton(const std::shared_ptr<Button>& button)
{
    if (button)
        m_buttons.push_back(button);
}

Button* Window::button(const std::string& identifier) const
{
    // When two buttons share an identifier, the one added first is found. The pointer is not an
    // owning one: the window's list keeps the button alive.
    for (const std::shared_ptr<Button>& button : m_buttons)
    {
        if (button->identifier() == identifier)
            return button.get();
    }
    return nullptr;
}

const std::vector<std::shared_ptr<Button>>& Window::buttons() const
{
    return m_buttons;
}

void Window::makeKeyAndOrderFront()
{
    m_visible = true;
}

bool Window::isVisible() const
{
    return m_visible;
}

void Window::center()
{
    m_centered = true;
}

bool Window::isCentered() const
{
    return m_centered;
}

void Window::close()
{
    m_visible = false;
}

void Window::performClose()
{
    // A refusal leaves the window visible. close() does not come back here, so a delegate that
    // calls it is not asked again.
    if (m_delegate && !m_delegate->windowShouldClose(*this))
        return;
    close();
}

WindowController::WindowController(std::string nibName) : m_nibName(std::move(nibName)) {}

WindowController::~WindowController() = default;

const std::string& WindowController::windowNibName() const
{
    return m_nibName;
}

std::shared_ptr<Window> WindowController::window()
{
    if (!m_window)
    {
        // Stored before windowDidLoad runs, so an override that calls window() gets this window
        // instead of loading a second one. After a failed load the member stays null, and the next
        // call tries again.
        m_window = loadWindow();
        if (!m_window)
            return nullptr;
        m_window->setNibName(m_nibName);
        windowDidLoad();
    }
    return m_window;
}

void WindowController::showWindow()
{
    // When loading fails there is nothing to show and the call does nothing.
    if (const std::shared_ptr<Window> shown = window())
        shown->makeKeyAndOrderFront();
}

void WindowController::windowDidLoad() {}

} // namespace macos_shim
