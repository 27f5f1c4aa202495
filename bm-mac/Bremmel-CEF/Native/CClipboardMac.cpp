/*
 * Puts plain text on the system clipboard through a pasteboard opened in the constructor; a failed
 * open is logged there.
 */
#include "bm-mac/Bremmel-CEF/Native/CClipboardMac.h"

#include "bm-mac/Bremmel-CEF/App/AppLog.h"
#include "shims/macos/Pasteboard.h"

namespace bremmel
{

IClipboard* IClipboard::create()
{
    return new CClipboardMac;
}

CClipboardMac::CClipboardMac() : m_pasteboard(macos_shim::Pasteboard::create("com.apple.pasteboard.clipboard"))
{
    if (!m_pasteboard)
        BM_APP_LOG_ERROR("Clipboard: the clipboard pasteboard could not be opened");
}

CClipboardMac::~CClipboardMac() = default;

bool CClipboardMac::putPlainText(const std::string& text)
{
    if (!m_pasteboard)
        return false;
    // Clearing makes this process the pasteboard's owner, which adding an item requires. The
    // previous content is gone even if the put below then fails.
    m_pasteboard->clear();
    m_pasteboard->synchronize();
    const int status = m_pasteboard->putItemFlavor(1, "public.utf8-plain-text", text, 0);
    if (status != 0)
        BM_APP_LOG_ERROR("Clipboard: the text was not taken, status " << status);
    return status == 0;
}

} // namespace bremmel
