/*
 * Passes path and body on to CRestApiCallBase::sendRequest, with the auth token as the one header
 * given.
 */
#include "bm-transfers/Account/CRestApiAuthBase.h"

namespace bm_transfers
{

dt_error CRestApiAuthBase::sendRequest(const std::string& path, Json::Value& body, const RequestDetails& details)
{
    return CRestApiCallBase::sendRequest(path, body, {{"x-bm-auth-token", details.authToken}}, POST);
}

} // namespace bm_transfers
