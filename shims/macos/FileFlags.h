#pragma once

namespace macos_shim
{

// Sets a file's user flags to "hidden". There is no hidden flag here (a dot-file is hidden already),
// so the file stays as it is; the answer is 0 when the file exists, otherwise -1 with errno set.
int setUserHiddenFlag(const char* path);

} // namespace macos_shim
