/*
 * Keeps the dialog title and runs a panel that the caller has already configured. The outcome is a
 * bool: true only when the user confirmed and at least one URL came back. Exceptions end here as a
 * log line and false.
 */
#include "bm-mac/Bremmel-CEF/Native/CFsItemChooseDialogBase.h"

#include "bm-mac/Bremmel-CEF/App/AppLog.h"

#include "shims/macos/OpenPanel.h"

#include <exception>

namespace bremmel
{

void CFsItemChooseDialogBase::setTitle(const std::string& title)
{
    m_title = title;
}

const std::string& CFsItemChooseDialogBase::title() const
{
    return m_title;
}

bool CFsItemChooseDialogBase::runPanel(macos_shim::OpenPanel& panel, std::vector<std::string>& fileUrls,
                                       const char* name)
{
    try
    {
        // Cancelling and confirming with nothing chosen both give false without a log entry.
        if (panel.runModal() != macos_shim::OpenPanel::kModalResponseOK || panel.urls().empty())
            return false;
        // Built aside and swapped in, so a failure half-way leaves the caller's list as it was.
        std::vector<std::string> result;
        // With 2 entries in the caller's list and 1 chosen, room for 3 is reserved and the new one
        // ends up last.
        result.reserve(fileUrls.size() + panel.urls().size());
        result.insert(result.end(), fileUrls.begin(), fileUrls.end());
        result.insert(result.end(), panel.urls().begin(), panel.urls().end());
        fileUrls.swap(result);
        return true;
    }
    catch (const std::exception& e)
    {
        BM_APP_LOG_ERROR(name << ": Exception: " << e.what());
        return false;
    }
    catch (...)
    {
        BM_APP_LOG_ERROR(name << ": Exception: unknown");
        return false;
    }
}

} // namespace bremmel
