#pragma once

#include <string>

namespace bm_transfers
{

// Sets the dates of a local file and hides files from the user.
class IFileAttributesModifier
{
public:
    virtual ~IFileAttributesModifier() = default;

    // Remembers the path the other operations work on; opens nothing.
    virtual bool OpenFile(const std::string& path) = 0;
    virtual void CloseFile() = 0;
    // Sets access and modification time to ms / 1000 whole seconds after the epoch.
    virtual bool SetModificationTime(unsigned long long milliseconds) = 0;
    virtual bool SetCreationTime(unsigned long long milliseconds) = 0;

    // A new platform object owned by the caller, or null when memory is short.
    static IFileAttributesModifier* create();
    // Marks a file hidden from the user; true on success.
    static bool SetHidden(const std::string& path, bool hidden);
};

} // namespace bm_transfers
