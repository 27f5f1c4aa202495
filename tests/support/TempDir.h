#pragma once

#include <string>

namespace bremmel_test
{

// A private folder under the system's temporary folder, removed with everything in it when the
// object goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + name
    std::string file(const std::string& name) const;
    // Leaves the folder in place when the object goes.
    void keep() { m_keep = true; }

private:
    std::string m_path;
    bool m_keep = false;
};

// Writes bytes into a file, replacing it.
void writeFile(const std::string& path, const std::string& bytes);
// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);

} // namespace bremmel_test
