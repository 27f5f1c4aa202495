#pragma once

#include <memory>
#include <string>

namespace bm_transfers
{

class CFolderMetadataFileContent;

// The name of the hidden file that marks a download folder as a bucket's.
constexpr const char g_metadataFileName[] = ".bremmel";

// Finds, reads and writes the metadata file of one download folder.
class CFolderMetadataFile
{
public:
    // Whether the folder holds a metadata file (a regular file; a folder of that name is none).
    static bool hasFolderMetadataFile(const std::string& folder);

    explicit CFolderMetadataFile(const std::string& folder);

    // The file's content; null when the file is missing, unreadable or holds no JSON.
    std::unique_ptr<CFolderMetadataFileContent> parse();
    // Replaces the file's text with the content's; a new file is created hidden. Creating, opening,
    // writing or closing the file throws a Poco::FileException when it fails. Empty text writes
    // nothing.
    void dump(std::unique_ptr<CFolderMetadataFileContent> content);

    const std::string& getPath() const { return m_path; }

private:
    std::string m_path;
};

} // namespace bm_transfers
