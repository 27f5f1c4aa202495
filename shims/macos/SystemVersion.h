#pragma once

namespace macos_shim
{

// The system's version as three numbers, read from the kernel release (uname), "6.1.0-18-amd64"
// giving 6, 1 and 0. Numbers that cannot be read are 0; the answer is false when uname fails.
bool systemVersion(int& major, int& minor, int& patch);

} // namespace macos_shim
