#pragma once

#include <stdexcept>
#include <string>

namespace bm_transfers
{

// A statement of the transfer store failed; what() carries SQLite's message (never a stored value).
class CDbException : public std::runtime_error
{
public:
    explicit CDbException(const std::string& message);
    ~CDbException() override;
};

} // namespace bm_transfers
