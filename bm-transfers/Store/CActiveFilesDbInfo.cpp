/*
 * Keeps a session reference; the session must outlive this object.
 */
#include "bm-transfers/Store/CActiveFilesDbInfo.h"

namespace bm_transfers
{

CActiveFilesDbInfo::CActiveFilesDbInfo(Poco::Data::Session& session) : m_session(session)
{
    (void)m_session;
}

} // namespace bm_transfers
