#pragma once

#include "bm-mac/Bremmel-CEF/Native/IClearAppDataWindow.h"

namespace bremmel
{

// What every platform's clear-data window shares: the selection and its callback.
class CClearAppDataWindowBase : public IClearAppDataWindow
{
public:
    // The callback is not owned; may be null.
    explicit CClearAppDataWindowBase(ICallback* callback);

    // Null: the window is the platform's own.
    void* GetWindowHandle() override;

    // Hands the selection to the callback and answers its answer; true without a callback.
    bool fireDataSelectedCallback();
    void addDataTypeSelected(DataTypesUi types);
    void removeDataTypeSelected(DataTypesUi types);
    DataTypesUi dataTypesSelected() const;

private:
    ICallback* m_callback;
    std::uint32_t m_selected = 0;
};

} // namespace bremmel
