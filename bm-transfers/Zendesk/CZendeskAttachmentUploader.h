#pragma once

#include "bm-transfers/DataTransport/CSimpleFileUploader.h"

#include <string>

namespace bm_transfers
{

// Uploads the issue-report archive to the helpdesk as an attachment and yields the token by which
// the request refers to it.
class CZendeskAttachmentUploader : public CSimpleFileUploader
{
public:
    CZendeskAttachmentUploader(const std::string& baseUrl, const std::string& filePath);

    // 0 with the attachment token; 2 for a reply without one, otherwise the uploader's codes.
    dt_error upload(std::string& token);

    // The helpdesk's upload URL for the file name part of filePath.
    static std::string getUploadUrl(const std::string& baseUrl, const std::string& filePath);
};

} // namespace bm_transfers
