#pragma once

#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tools/fake-service/FakeService.h"

#include <Poco/File.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bremmel_e2e
{

constexpr const char* kBucketId = "bucket-1";
constexpr const char* kToken = "token-1";
constexpr std::uint64_t kPartSize = 256 * 1024;

// Bytes that differ from one position to the next, so that a shifted or repeated range shows.
inline std::string patternBytes(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < size; ++i)
    {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(x >> 16);
    }
    return bytes;
}

// One file of the folder the transfers move, with its id on the service (file-1, file-2, ... in the
// order of the paths, as bremmel-demo numbers the files of a --bucket).
struct SampleFile
{
    std::string id;
    std::string relative;
    std::string bytes;
};

// Two small files, one in a sub-folder, and one of several parts of kPartSize (the last one short).
inline std::vector<SampleFile> sampleFiles(unsigned seed)
{
    return {{"file-1", "a.txt", patternBytes(1000, seed)},
            {"file-2", "b/c.bin", patternBytes(70000, seed + 1)},
            {"file-3", "large.bin", patternBytes(6 * kPartSize + 100, seed + 2)}};
}

inline void writeFolder(const std::string& folder, const std::vector<SampleFile>& files)
{
    for (const SampleFile& file : files)
    {
        const std::string path = folder + "/" + file.relative;
        Poco::File(path.substr(0, path.rfind('/'))).createDirectories();
        bremmel_test::writeFile(path, file.bytes);
    }
}

// A bucket in the double that accepts uploads, the one bremmel-demo is given with --bucket.
inline void addBucket(fake_service::FakeService& service)
{
    fake_service::Bucket bucket;
    bucket.id = kBucketId;
    bucket.token = kToken;
    bucket.created = fake_service::ServiceState::nowMs();
    service.state().addBucket(bucket);
}

// A program started without a shell, its output into a file; killed with SIGKILL if still running
// when the object goes.
class ChildProcess
{
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& outputFile) : m_output(outputFile)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProcess()
    {
        if (m_pid > 0 && !m_status)
        {
            kill();
            waitForExit(std::chrono::milliseconds(30000));
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    bool running()
    {
        poll();
        return m_pid > 0 && !m_status;
    }
    void kill()
    {
        if (m_pid > 0 && !m_status)
            ::kill(m_pid, SIGKILL);
    }
    // The wait status once it ended within the limit.
    std::optional<int> waitForExit(std::chrono::milliseconds limit)
    {
        bremmel_test::waitUntil([this] { return !running(); }, limit);
        return m_status;
    }
    // Exit code, or -1 when it did not exit normally (killed, or still running).
    int exitCode() const { return m_status && WIFEXITED(*m_status) ? WEXITSTATUS(*m_status) : -1; }
    std::string output() const { return bremmel_test::readFile(m_output); }

private:
    void poll()
    {
        if (m_pid <= 0 || m_status)
            return;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_status = status;
    }

    std::string m_output;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

} // namespace bremmel_e2e
