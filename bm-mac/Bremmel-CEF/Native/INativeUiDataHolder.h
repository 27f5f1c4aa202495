#pragma once

namespace bremmel
{

// Something that owns a native window; passed as the parent of dialogs.
class INativeUiDataHolder
{
public:
    virtual ~INativeUiDataHolder() = default;
    // The native window, or null when there is none.
    virtual void* GetWindowHandle() = 0;
};

} // namespace bremmel
