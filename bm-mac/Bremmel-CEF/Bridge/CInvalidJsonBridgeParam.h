#pragma once

#include <stdexcept>
#include <string>

namespace bremmel
{

// A bridge method's parameter is missing or of the wrong JSON type; the page sees the message as the
// query's failure.
class CInvalidJsonBridgeParam : public std::runtime_error
{
public:
    CInvalidJsonBridgeParam(const std::string& function, const std::string& param)
        : std::runtime_error("Json arg is missing or has wrong format. Func: " + function + ",  param: " + param)
    {}
};

} // namespace bremmel
