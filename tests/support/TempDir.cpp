/*
 * Makes and removes scratch folders, and reads and writes whole files in binary mode so that bytes
 * stay unchanged.
 */
#include "tests/support/TempDir.h"

#include <Poco/File.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bremmel_test
{

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the X characters in place, so pattern
    // then holds the real path.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/bremmel-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    if (m_keep)
        return;
    // An exception leaving a destructor would end the process, so a failed removal is ignored.
    try
    {
        Poco::File(m_path).remove(true);
    }
    catch (...)
    {}
}

std::string TempDir::file(const std::string& name) const
{
    return m_path + "/" + name;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

} // namespace bremmel_test
