#pragma once

#include "bm-mac/Bremmel-CEF/Native/IBmDialog.h"

#include <cstdint>

namespace bremmel
{

// The window in which the user picks the kinds of local data to clear.
class IClearAppDataWindow : public virtual IBmDialog
{
public:
    // Kinds of data, as bits; a selection is their sum.
    enum DataTypesUi : std::uint32_t
    {
        LocalDatabase = 1,
        WebData = 2,
        LogFiles = 4,
        LocalSettings = 8
    };

    // Hears the selection when the user confirms it.
    class ICallback
    {
    public:
        virtual ~ICallback() = default;
        // Answers whether the window may close; false keeps it open for another choice.
        virtual bool onDataTypesSelected(DataTypesUi types) = 0;
    };

    // A new window; the caller owns it. The callback is not owned.
    static IClearAppDataWindow* Create(ICallback* callback, INativeUiDataHolder* parent);
};

} // namespace bremmel
