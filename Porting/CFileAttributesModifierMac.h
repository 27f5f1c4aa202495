#pragma once

#include "Porting/IFileAttributesModifier.h"

namespace bm_transfers
{

// File dates through utime; the creation time cannot be set and is left alone.
class CFileAttributesModifierMac : public IFileAttributesModifier
{
public:
    bool OpenFile(const std::string& path) override;
    void CloseFile() override;
    bool SetModificationTime(unsigned long long milliseconds) override;
    bool SetCreationTime(unsigned long long milliseconds) override;

private:
    // The path given to OpenFile; empty until then.
    std::string m_path;
};

} // namespace bm_transfers
