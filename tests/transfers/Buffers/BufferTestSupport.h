/*
 * Gives buffer tests two controls over the library's surroundings: a log they can search and a
 * free-memory figure they choose. The log capture works through the process-wide logger and
 * configuration, so only one should be alive at a time, and it should outlive the code whose lines
 * it collects. The memory figure goes into a buffer manager's constructor as a unique_ptr, which
 * passes ownership along.
 */
#pragma once

#include "Porting/ISystemResourcesStatus.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CLogger.h"
#include "tests/support/TempDir.h"

#include <cstdint>
#include <memory>
#include <string>

namespace bremmel_test
{

// Sends the library log into a private folder for the life of the object, so tests can read it.
class LibraryLogCapture
{
public:
    LibraryLogCapture()
    {
        bm_transfers::CLogger::uninitialize();
        bm_transfers::CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(
            std::wstring(m_dir.path().begin(), m_dir.path().end()));
    }
    ~LibraryLogCapture()
    {
        // The log is closed here, before m_dir, which is destroyed after this body, takes the
        // folder away.
        bm_transfers::CLogger::uninitialize();
        bm_transfers::CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(L"");
    }
    LibraryLogCapture(const LibraryLogCapture&) = delete;
    LibraryLogCapture& operator=(const LibraryLogCapture&) = delete;

    std::string text() const { return readFile(m_dir.path() + "/bm_transfers.log"); }
    bool contains(const std::string& line) const { return text().find(line) != std::string::npos; }

private:
    TempDir m_dir;
};

// Free memory as a test wants the system to report it.
class FakeSystemResources : public bm_transfers::ISystemResourcesStatus
{
public:
    FakeSystemResources(bool answers, std::uint64_t available) : m_answers(answers), m_available(available) {}

    bool getMemoryInfo(MemoryInfo& info) override
    {
        // With m_answers false the call fails and info stays as the caller left it.
        if (!m_answers)
            return false;
        info.availableMemory = m_available;
        return true;
    }

    static std::unique_ptr<bm_transfers::ISystemResourcesStatus> make(bool answers, std::uint64_t available)
    {
        return std::unique_ptr<bm_transfers::ISystemResourcesStatus>(new FakeSystemResources(answers, available));
    }

private:
    bool m_answers;
    std::uint64_t m_available;
};

} // namespace bremmel_test
