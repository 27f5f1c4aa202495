#pragma once

#include <stdexcept>
#include <string>

namespace bremmel
{

// A function was handed a null pointer where it needs an object.
class CNullPointerException : public std::runtime_error
{
public:
    CNullPointerException(const std::string& function, const std::string& param)
        : std::runtime_error("Null pointer passed to function: " + function + " param name: " + param)
    {}
};

} // namespace bremmel
