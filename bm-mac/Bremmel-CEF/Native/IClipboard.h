#pragma once

#include <string>

namespace bremmel
{

// The system clipboard, for the page's copy requests.
class IClipboard
{
public:
    virtual ~IClipboard() = default;

    // Replaces the clipboard's content with the text (UTF-8, an empty text too); false when the
    // clipboard cannot be used or did not take it.
    virtual bool putPlainText(const std::string& text) = 0;

    // The caller owns the answer.
    static IClipboard* create();
};

} // namespace bremmel
