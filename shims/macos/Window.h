#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace macos_shim
{

class Window;

// What a window asks of its delegate.
class WindowDelegate
{
public:
    virtual ~WindowDelegate() = default;
    // The user pressed the close button: answer whether the window may close.
    virtual bool windowShouldClose(Window& window);
};

// A button of a window: a push button, whose click runs its action, or a check box, whose click
// also turns its state over. A disabled button ignores clicks.
class Button
{
public:
    enum class Type
    {
        Push,
        CheckBox
    };

    Button(std::string identifier, Type type, std::string title);

    // The name the window's controller knows it by.
    const std::string& identifier() const;
    Type type() const;
    const std::string& title() const;
    bool state() const;
    void setState(bool on);
    bool isEnabled() const;
    void setEnabled(bool enabled);
    void setAction(std::function<void()> action);
    // What a click of the user does.
    void performClick();

private:
    std::string m_identifier;
    Type m_type;
    std::string m_title;
    bool m_state = false;
    bool m_enabled = true;
    std::function<void()> m_action;
};

// A window with buttons. Closing it hides it and does not end a modal session that runs for it:
// whoever closes a modal window also stops its session.
class Window
{
public:
    explicit Window(std::string title);
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& title() const;
    void setTitle(const std::string& title);
    // The nib the window was loaded from (empty when made in code).
    const std::string& nibName() const;
    void setNibName(const std::string& name);

    // Not owned; may be null.
    void setDelegate(WindowDelegate* delegate);
    WindowDelegate* delegate() const;

    void addButton(const std::shared_ptr<Button>& button);
    // The button with this identifier, or null.
    Button* button(const std::string& identifier) const;
    const std::vector<std::shared_ptr<Button>>& buttons() const;

    void makeKeyAndOrderFront();
    bool isVisible() const;
    void center();
    bool isCentered() const;
    // Hides the window without asking its delegate.
    void close();
    // The close button: the window closes when its delegate (if any) lets it.
    void performClose();

private:
    std::string m_title;
    std::string m_nibName;
    WindowDelegate* m_delegate = nullptr;
    std::vector<std::shared_ptr<Button>> m_buttons;
    bool m_visible = false;
    bool m_centered = false;
};

// Owns one window loaded from a nib of the application bundle. Here a nib's content (layout,
// control texts, outlets and actions) is built by the controller's loadWindow.
class WindowController
{
public:
    explicit WindowController(std::string nibName);
    virtual ~WindowController();
    WindowController(const WindowController&) = delete;
    WindowController& operator=(const WindowController&) = delete;

    const std::string& windowNibName() const;
    // The window, loaded on first use: loadWindow, then windowDidLoad. Null when loading failed.
    std::shared_ptr<Window> window();
    // Loads the window when needed and brings it to the front.
    void showWindow();

protected:
    // Builds the nib's window and connects its outlets and actions.
    virtual std::shared_ptr<Window> loadWindow() = 0;
    virtual void windowDidLoad();

private:
    std::string m_nibName;
    std::shared_ptr<Window> m_window;
};

} // namespace macos_shim
