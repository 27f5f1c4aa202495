/*
 * Declares the call that obtains the address for a single-request upload, with its input and
 * output as plain structs. A caller fills RequestDetails, then runs sendRequest and
 * receiveResponse on the same object. Response then holds either the upload data or, after a
 * refusal, what the error body revealed.
 */
#pragma once

#include "bm-transfers/Rest/CRestApiFileDetailsBaseWToken.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bm_transfers
{

// Where and how to upload a file in one request: POST /api/v2/bucket/<bucket>/file/<file>/upload.
class CRestApiFileDetailsFetch : public CRestApiFileDetailsBaseWToken
{
public:
    struct RequestDetails
    {
        std::string fileId;
        std::string bucketId;
        std::string bucketToken;
        std::string md5Digest; // hex; empty sends null
        std::uint64_t size = 0;
    };
    struct Response
    {
        // Set when a refusal carried a text "type"; while false, fileStatusException is false too
        // in a fresh Response.
        bool errorTypeReceived = false;
        bool fileStatusException = false; // the service no longer accepts the file
        std::string uploadUrl;
        std::vector<std::pair<std::string, std::string>> headers;
        std::uint64_t expires = 0;
    };

    CRestApiFileDetailsFetch();

    using CRestApiFileDetailsBaseWToken::receiveResponse;
    using CRestApiFileDetailsBaseWToken::sendRequest;

    virtual dt_error sendRequest(RequestDetails& details);
    virtual dt_error receiveResponse(Response& response);
    virtual void generatePath(std::string& path, RequestDetails& details);

    // Static because the constructor calls it to build the base's argument, before the object
    // exists.
    static transfer_defs::TransferTimeouts generateTimeouts();

private:
    dt_error parseSuccessResponse(Json::Value& reply, Response& response);
    dt_error parseErrorResponse(Json::Value& reply, Response& response);
    void logResponseParseError(const std::string& attribute, const std::string& object);
};

} // namespace bm_transfers
