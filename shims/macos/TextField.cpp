/*
 * Holds a form's state in memory. typeText imitates a user's edit by storing the text and running
 * the action, whereas setStringValue only stores. FormWindow shares ownership of its fields and
 * hands out borrowed pointers to them.
 */
#include "shims/macos/TextField.h"

namespace macos_shim
{

TextField::TextField(std::string identifier, bool secure) : m_identifier(std::move(identifier)), m_secure(secure) {}

const std::string& TextField::identifier() const
{
    return m_identifier;
}

bool TextField::isSecure() const
{
    return m_secure;
}

const std::string& TextField::stringValue() const
{
    return m_value;
}

void TextField::setStringValue(const std::string& value)
{
    m_value = value;
}

void TextField::setAction(std::function<void()> action)
{
    m_action = std::move(action);
}

void TextField::typeText(const std::string& value)
{
    m_value = value;
    // A copy: the action may replace the field's action while it runs.
    const std::function<void()> action = m_action;
    // Calling an empty std::function throws, so a field without an action just keeps its text.
    if (action)
        action();
}

FormWindow::FormWindow(std::string title) : Window(std::move(title)) {}

void FormWindow::addTextField(const std::shared_ptr<TextField>& field)
{
    // Dropping null here lets textField dereference its entries unchecked.
    if (field)
        m_fields.push_back(field);
}

TextField* FormWindow::textField(const std::string& identifier) const
{
    // When identifiers repeat, the field added first is found.
    for (const std::shared_ptr<TextField>& field : m_fields)
    {
        if (field->identifier() == identifier)
            return field.get();
    }
    return nullptr;
}

const std::vector<std::shared_ptr<TextField>>& FormWindow::textFields() const
{
    return m_fields;
}

} // namespace macos_shim
