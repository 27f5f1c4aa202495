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

// Accessor of the active transfer files; it keeps the connection and has no operation yet.
class CActiveFilesDbInfo
{
public:
    explicit CActiveFilesDbInfo(Poco::Data::Session& session);

private:
    Poco::Data::Session& m_session;
};

} // namespace bm_transfers
