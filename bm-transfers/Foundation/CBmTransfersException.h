#pragma once

#include <stdexcept>
#include <string>

namespace bm_transfers
{

// The library's own failures; the text reads "bm-transfers exception: " and the message.
class CBmTransfersException : public std::runtime_error
{
public:
    explicit CBmTransfersException(const std::string& message);
};

// A function was handed an argument it cannot work with.
class CInvalidParamException : public CBmTransfersException
{
public:
    CInvalidParamException(const std::string& function, const std::string& param);
};

} // namespace bm_transfers
