/*
 * Runs the account calls in sequence and carries the tokens from one to the next. init logs in by
 * itself, creates the bucket and stores its id and token; addFile then sends these with the auth
 * token, so it has to come after a successful init. Failures come back as an error code from login
 * and as empty details from the other two.
 */
#include "bm-transfers/Account/CBucket.h"

#include "bm-transfers/Account/CRestApiBucketAddFiles.h"
#include "bm-transfers/Account/CRestApiBucketInit.h"
#include "bm-transfers/Account/CRestApiLogin.h"
#include "bm-transfers/Foundation/BmLog.h"
#include "Porting/FileUrl.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

namespace bm_transfers
{

CBucket::CBucket(const UserCredentials& credentials, const std::string& text)
    : m_text(text)
    , m_credentials(credentials)
{
}

dt_error CBucket::login()
{
    CRestApiLogin call;
    CRestApiLogin::RequestDetails request{m_credentials.userId, m_credentials.password};
    dt_error result = call.sendRequest(request);
    if (result != DT_SUCCESS)
        return result;
    CRestApiLogin::ResponseDetails response;
    result = call.receiveResponse(response);
    if (result != DT_SUCCESS)
        return result;
    // Stored once both halves of the call have succeeded; a failed login leaves the earlier token
    // in place.
    m_authToken = response.token;
    m_authTokenExpires = response.tokenExpires;
    return DT_SUCCESS;
}

CBucket::BucketDetails CBucket::init()
{
    if (login() != DT_SUCCESS)
        return BucketDetails();
    CRestApiBucketInit call;
    CRestApiAuthBase::RequestDetails request{m_authToken, m_authTokenExpires};
    CRestApiBucketInit::Response response;
    // The reply is read only if the request went out. On failure the members keep the id and token
    // of any earlier bucket.
    if (call.sendRequest(request) != DT_SUCCESS || call.receiveResponse(response) != DT_SUCCESS)
        return BucketDetails();
    m_bucketId = response.bucketId;
    m_token = response.token;
    return BucketDetails{response.bucketId, response.token, response.tokenExpires, m_authToken, m_authTokenExpires};
}

CBucket::FileDetails CBucket::addFile(const std::string& fileUrl)
{
    CRestApiBucketAddFiles::RequestDetails request;
    request.authToken = m_authToken;
    request.authTokenExpires = m_authTokenExpires;
    request.bucketId = m_bucketId;
    request.token = m_token;
    try
    {
        std::string path;
        FileUrlToFilePath(fileUrl, path);
        // Just the file name is announced, not its folder. getSize throws a Poco exception for a
        // file that does not exist, which ends the call before any request is sent.
        request.files.push_back({Poco::Path(path).getFileName(), Poco::File(path).getSize()});
    }
    catch (const Poco::Exception& e)
    {
        BM_LOG_ERROR("Unable to read the file to add: " << e.displayText());
        return FileDetails();
    }
    CRestApiBucketAddFiles call;
    CRestApiBucketAddFiles::Response response;
    // A reply without a file list still counts as success, so the empty list needs its own test
    // before front().
    if (call.sendRequest(request) != DT_SUCCESS || call.receiveResponse(response) != DT_SUCCESS ||
        response.files.empty())
        return FileDetails();
    return FileDetails{response.files.front().id, fileUrl};
}

} // namespace bm_transfers
