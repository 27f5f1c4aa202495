/*
 * Keeps the chosen data types as a bit set and hands the whole set to the callback when fired.
 */
#include "bm-mac/Bremmel-CEF/Native/CClearAppDataWindowBase.h"

namespace bremmel
{

CClearAppDataWindowBase::CClearAppDataWindowBase(ICallback* callback) : m_callback(callback) {}

void* CClearAppDataWindowBase::GetWindowHandle()
{
    return nullptr;
}

bool CClearAppDataWindowBase::fireDataSelectedCallback()
{
    if (!m_callback)
        return true;
    return m_callback->onDataTypesSelected(dataTypesSelected());
}

void CClearAppDataWindowBase::addDataTypeSelected(DataTypesUi types)
{
    m_selected |= types;
}

void CClearAppDataWindowBase::removeDataTypeSelected(DataTypesUi types)
{
    // Clears just the given bits: with 5 selected, removing 4 leaves 1, and removing bits that are
    // not set changes nothing.
    m_selected &= ~static_cast<std::uint32_t>(types);
}

IClearAppDataWindow::DataTypesUi CClearAppDataWindowBase::dataTypesSelected() const
{
    return static_cast<DataTypesUi>(m_selected);
}

} // namespace bremmel
