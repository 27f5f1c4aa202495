#pragma once

#include <string>

namespace bm_transfers
{

// The application files folder from the global configuration as UTF-8, created with its parents
// when missing (a failure to create it is ignored). Leaves `path` as it was when none is configured.
void getAppFilesPathHelper(std::string& path);

} // namespace bm_transfers
