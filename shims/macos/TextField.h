#pragma once

#include "shims/macos/Window.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace macos_shim
{

// An editable text field (a secure one hides what is typed). Each edit of the user runs its action.
class TextField
{
public:
    TextField(std::string identifier, bool secure);

    const std::string& identifier() const;
    bool isSecure() const;
    // UTF-8.
    const std::string& stringValue() const;
    void setStringValue(const std::string& value);
    void setAction(std::function<void()> action);
    // What typing does: the field takes the text, then its action runs.
    void typeText(const std::string& value);

private:
    std::string m_identifier;
    bool m_secure;
    std::string m_value;
    std::function<void()> m_action;
};

// A window with text fields beside its buttons, as a nib with a form builds it.
class FormWindow : public Window
{
public:
    explicit FormWindow(std::string title);

    void addTextField(const std::shared_ptr<TextField>& field);
    // The field with this identifier, or null.
    TextField* textField(const std::string& identifier) const;
    const std::vector<std::shared_ptr<TextField>>& textFields() const;

private:
    std::vector<std::shared_ptr<TextField>> m_fields;
};

} // namespace macos_shim
