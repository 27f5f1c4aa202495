/*
 * Keeps a session reference; the session must outlive this object.
 */
#include "bm-transfers/Store/CActiveChannelsDbInfo.h"

namespace bm_transfers
{

CActiveChannelsDbInfo::CActiveChannelsDbInfo(Poco::Data::Session& session) : m_session(session)
{
    (void)m_session;
}

} // namespace bm_transfers
