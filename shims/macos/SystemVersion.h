#pragma once

namespace macos_shim
{

// The system's version as three numbers, read from the kernel release (uname), "6.1.0-18-amd64"
// giving 6, 1 and 0. Numbers that cannot be read are 0; the answer is false when uname fails.
// A version a test set with setSystemVersion is answered instead, until clearSystemVersion.
bool systemVersion(int& major, int& minor, int& patch);

// Whether the system's version is at least major.minor (what an availability check asks).
bool isSystemVersionAtLeast(int major, int minor);

// The test side: answer this version from now on, or go back to the kernel's. Thread-safe.
void setSystemVersion(int major, int minor, int patch);
void clearSystemVersion();

} // namespace macos_shim
