#pragma once

#include "bm-transfers/Rest/CRestApiCallBase.h"

#include <string>

namespace bm_transfers
{

// Opens a helpdesk request for the user, referring to an uploaded attachment. Anonymous: the
// helpdesk gets no credential.
class CZendeskRestCallRequest : public CRestApiCallBase
{
public:
    explicit CZendeskRestCallRequest(const std::string& baseUrl);

    // 0 when the helpdesk took the request; 12 for a 4xx reply, 2 for a 5xx or unreadable one, and
    // the connection's codes.
    dt_error makeCall(const std::string& name, const std::string& email, const std::string& subject,
                      const std::string& body, const std::string& token);
};

} // namespace bm_transfers
