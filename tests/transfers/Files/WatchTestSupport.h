#pragma once

#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CLogger.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace files_test
{

// Items handed over by another thread, with a bounded wait for a condition on them.
template <class T> class Recorder
{
public:
    void add(const T& item)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.push_back(item);
        }
        m_changed.notify_all();
    }

    bool waitFor(const std::function<bool(const std::vector<T>&)>& condition,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return condition(m_items); });
    }

    std::vector<T> items()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<T> m_items;
};

// Runs work on its own thread and gives it a generous limit; a thread that is still stuck then is a
// deadlock, and the process ends at once rather than hanging the run.
inline void runBounded(const std::function<void()>& work, std::chrono::seconds limit = std::chrono::seconds(60))
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
        work();
        done.set_value();
    });
    if (finished.wait_for(limit) != std::future_status::ready)
    {
        std::fprintf(stderr, "runBounded: work did not finish, most likely a deadlock\n");
        std::fflush(stderr);
        std::abort();
    }
    worker.join();
}

// A temp folder with the library's log inside it ("app/bm_transfers.log").
class LoggedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bm_transfers::CLogger::uninitialize();
        bm_transfers::CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(
            std::wstring(m_dir.path().begin(), m_dir.path().end()) + L"/app");
    }
    void TearDown() override
    {
        bm_transfers::CLogger::uninitialize();
        bm_transfers::CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(L"");
    }
    std::string logText() const { return bremmel_test::readFile(m_dir.path() + "/app/bm_transfers.log"); }
    static size_t count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
            ++n;
        return n;
    }

    bremmel_test::TempDir m_dir;
};

} // namespace files_test
