/*
 * Builds the JSON for a new helpdesk request, posts it through the REST base class and lets the
 * reply decide the result.
 */
#include "bm-transfers/Zendesk/CZendeskRestCallRequest.h"

#include "bm-transfers/DataTransport/CheckFailedLog.h"

#include <json/value.h>

namespace bm_transfers
{

CZendeskRestCallRequest::CZendeskRestCallRequest(const std::string& baseUrl)
    : CRestApiCallBase(baseUrl)
{
}

dt_error CZendeskRestCallRequest::makeCall(const std::string& name, const std::string& email,
                                           const std::string& subject, const std::string& body,
                                           const std::string& token)
{
    // The nested names create their objects on first use. The body sent has the form
    // {"request":{"requester":{"name","email"},"subject","comment":{"body","uploads":[token]}}};
    // uploads is an array even for the one token.
    Json::Value request(Json::objectValue);
    request["requester"]["name"] = name;
    request["requester"]["email"] = email;
    request["subject"] = subject;
    request["comment"]["body"] = body;
    request["comment"]["uploads"] = Json::Value(Json::arrayValue);
    request["comment"]["uploads"].append(token);
    Json::Value json(Json::objectValue);
    json["request"] = request;

    // Success here does not yet mean that the helpdesk accepted the request; that comes from
    // receiveResponse(), which must follow the sending.
    dt_error result = sendRequest("/api/v2/requests.json", json, {{"Content-Type", "application/json"}}, POST);
    if (result != DT_SUCCESS)
    {
        BM_LOG_CHECK_FAILED("makeCall", result);
        return result;
    }
    // The parsed reply is dropped: callers learn only the code, not the new request's data.
    Json::Value reply;
    return receiveResponse(reply, false);
}

} // namespace bm_transfers
