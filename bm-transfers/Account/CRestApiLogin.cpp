/*
 * Posts the account's credentials to the login endpoint and reads the token and its expiry from
 * the JSON reply. sendRequest comes first, and receiveResponse then fills the caller's structure.
 */
#include "bm-transfers/Account/CRestApiLogin.h"

#include "bm-transfers/Account/AccountJson.h"
#include "bm-transfers/Foundation/BmLog.h"

#include <json/value.h>

namespace bm_transfers
{

dt_error CRestApiLogin::sendRequest(const RequestDetails& details)
{
    Json::Value body(Json::objectValue);
    body["userId"] = details.userId;
    body["password"] = details.password;
    return CRestApiCallBase::sendRequest("/login", body, {}, POST);
}

dt_error CRestApiLogin::receiveResponse(ResponseDetails& response)
{
    Json::Value reply;
    dt_error result = CRestApiCallBase::receiveResponse(reply, false);
    if (result != DT_SUCCESS)
        return result;
    if (!account_json::readString(reply, "token", response.token))
    {
        BM_LOG_ERROR("Login reply carries no token");
        return DT_ERR_FAILED;
    }
    // A missing or null expiry is set to 0 explicitly, so a reused response keeps no old value.
    // One that is present but unreadable fails the login, even though response.token has been read
    // by then.
    if (!reply.isMember("tokenExpires") || reply["tokenExpires"].isNull())
        response.tokenExpires = 0;
    else if (!account_json::readUInt64(reply, "tokenExpires", response.tokenExpires))
    {
        BM_LOG_ERROR("Login reply carries an invalid token expiry");
        return DT_ERR_FAILED;
    }
    return DT_SUCCESS;
}

} // namespace bm_transfers
