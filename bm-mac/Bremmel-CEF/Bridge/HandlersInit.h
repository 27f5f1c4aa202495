#pragma once

#include <string>
#include <vector>

namespace bremmel
{
namespace HandlersInit
{

// The page's bridge names, in the order they are registered.
const std::vector<std::string>& bridgeNames();

// Fills the handler registry with every bridge name: with a new handler each in the browser process
// (`create` true), with empty entries in a renderer. A handler that cannot be made leaves its name out.
void init(bool create);

} // namespace HandlersInit
} // namespace bremmel
