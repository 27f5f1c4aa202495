#pragma once

namespace Poco
{
namespace Data
{
class Session;
}
} // namespace Poco

namespace bm_transfers
{

// Accessor of the active transfer channels; it keeps the connection and has no operation yet.
class CActiveChannelsDbInfo
{
public:
    explicit CActiveChannelsDbInfo(Poco::Data::Session& session);

private:
    Poco::Data::Session& m_session;
};

} // namespace bm_transfers
