#pragma once

#include <chrono>
#include <functional>

namespace bremmel_test
{

// Polls a condition until it holds or the limit passes; answers whether it held. For conditions
// that no event announces (a file appearing, a counter in another thread). Prefer a real
// notification where the code under test offers one.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

} // namespace bremmel_test
