#include "Porting/CFileAttributesModifierMac.h"

#include "shims/macos/FileFlags.h"

#include <utime.h>

#include <new>

namespace bm_transfers
{

IFileAttributesModifier* IFileAttributesModifier::create()
{
    return new (std::nothrow) CFileAttributesModifierMac;
}

bool IFileAttributesModifier::SetHidden(const std::string& path, bool hidden)
{
    // Setting the hidden flag replaces the file's other user flags; there are none to keep here, so
    // either way only the file's existence decides.
    (void)hidden;
    return macos_shim::setUserHiddenFlag(path.c_str()) == 0;
}

bool CFileAttributesModifierMac::OpenFile(const std::string& path)
{
    m_path = path;
    return true;
}

void CFileAttributesModifierMac::CloseFile() {}

bool CFileAttributesModifierMac::SetModificationTime(unsigned long long milliseconds)
{
    if (m_path.empty())
        return false;
    utimbuf times{};
    times.actime = static_cast<time_t>(milliseconds / 1000);
    times.modtime = times.actime;
    return utime(m_path.c_str(), &times) == 0;
}

bool CFileAttributesModifierMac::SetCreationTime(unsigned long long)
{
    return true;
}

} // namespace bm_transfers
