/*
 * Reports a file's state and progress to the service. The status is translated to its word first,
 * so a value without one ends the call before a connection is made; the base classes then add
 * token and ids and check the reply.
 */
#include "bm-transfers/Rest/CRestApiFileStatusUpdate.h"

#include <json/value.h>

namespace bm_transfers
{

bool CRestApiFileStatusUpdate::statusToString(RequestDetails::FileStatus status, std::string& word)
{
    // The order must follow the FileStatus values, which index this table: SYNCING is 2 and gives
    // words[2].
    static const char* const words[] = {"INITIALIZED", "UPLOADING", "SYNCING", "COMPLETED",
                                        "CANCELLED",   "DELETED",   "EXPIRED"};
    const int index = static_cast<int>(status);
    // A value cast from outside the enum, such as 7 or -1, is turned away and word stays
    // unchanged.
    if (index < 0 || index > 6)
        return false;
    word = words[index];
    return true;
}

dt_error CRestApiFileStatusUpdate::sendRequest(RequestDetails& details)
{
    std::string word;
    if (!statusToString(details.status, word))
        return DT_ERR_BAD_REQUEST;
    Json::Value body(Json::objectValue);
    body["status"] = word;
    body["progress"] = Json::UInt64(details.progress);
    const std::string path =
        "/api/v2/bucket/" + encodeComponent(details.bucketId) + "/file/" + encodeComponent(details.fileId) + "/status";
    return CRestApiFileDetailsBaseWToken::sendRequest(path, body, details.fileId, details.bucketId,
                                                      details.bucketToken);
}

dt_error CRestApiFileStatusUpdate::receiveResponse()
{
    Json::Value reply;
    return CRestApiFileDetailsBaseWToken::receiveResponse(reply, false);
}

} // namespace bm_transfers
