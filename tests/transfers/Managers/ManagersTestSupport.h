/*
 * Gives manager tests a log in a temp folder and a group manager whose groups do no transfers but
 * keep a list of the calls made on them. A test derives from LogInTempDir, adds groups with
 * RecordingGroupManager::add() and lets the manager act, then compares calls() with the order it
 * expects. The bucket id and token given to add() travel in GroupInitParams through createGroup()
 * to onGroupCreate(), which builds the recording group from them.
 */
#pragma once

#include "bm-transfers/Engine/GroupInitParams.h"
#include "bm-transfers/Engine/ITransferGroup.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CLogger.h"
#include "bm-transfers/Groups/CGroupManagerBase.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <Poco/SharedPtr.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace bremmel_managers_test
{

// The library log in a temp folder, for tests that need no service.
class LogInTempDir : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Any logger left from an earlier test goes first and the path is set before
        // getInstance(), so the instance made here starts with the temp folder configured.
        bm_transfers::CLogger::uninitialize();
        bm_transfers::CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(
            std::wstring(m_dir.path().begin(), m_dir.path().end()));
        bm_transfers::CLogger::getInstance();
    }
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so the logger is shut down
        // while the folder of m_dir still exists.
        bm_transfers::CLogger::uninitialize();
        bm_transfers::CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(L"");
    }

private:
    bremmel_test::TempDir m_dir;
};

// A group that only records what is done to it, in order: "pause", "markCompleted", "cancel".
class RecordingGroup : public bm_transfers::ITransferGroup
{
public:
    RecordingGroup(const bm_transfers::transfer_defs::BucketInfo& bucket, int id)
        : m_bucketId(bucket.bucketId), m_token(bucket.token), m_id(id)
    {}

    // Hands out a copy taken under the lock, so a test can compare it while another thread still
    // records.
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // From here on getBucketToken() throws instead of answering. The flag is not guarded by the
    // mutex, so set it before other threads use the group.
    void failTokenLookup() { m_tokenThrows = true; }

    void pauseGroup() override { record("pause"); }
    void resumeGroup(bool) override { record("resume"); }
    void cancelGroup() override { record("cancel"); }
    bool isPaused() override { return false; }
    // Leaves no entry, as do setCallback(), resumeGroupAsync() and setRetryCounter(), so calls()
    // cannot show whether they ran.
    void loadInfoFromDb() override {}
    void startup() override { record("startup"); }
    void markCompleted() override { record("markCompleted"); }
    void setCallback(void*) override {}
    void getBucketId(std::string& out) override { out = m_bucketId; }
    const std::string& getBucketId() override { return m_bucketId; }
    void getBucketToken(std::string& out) override
    {
        if (m_tokenThrows)
            throw std::runtime_error("token not readable");
        out = m_token;
    }
    int getId() override { return m_id; }
    void resumeGroupAsync(bool) override {}
    void setRetryCounter(unsigned int, bool) override {}

private:
    void record(const char* call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.emplace_back(call);
    }

    std::string m_bucketId;
    std::string m_token;
    int m_id;
    bool m_tokenThrows = false;
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// A group manager of recording groups; add() creates one through the manager's own createGroup.
class RecordingGroupManager : public bm_transfers::CGroupManagerBase
{
public:
    // The cast to a reference throws std::bad_cast if the manager holds another kind of group
    // under this id. The caller gets a reference and must not delete the group.
    RecordingGroup& add(const std::string& bucketId, const std::string& token)
    {
        bm_transfers::GroupInitParams params;
        params.bucketInfo.bucketId = bucketId;
        params.bucketInfo.token = token;
        const int id = createGroup(params);
        return dynamic_cast<RecordingGroup&>(*getGroupById(id));
    }

protected:
    bm_transfers::ITransferGroup* onGroupCreate(bm_transfers::GroupInitParams& params) override
    {
        return new RecordingGroup(params.bucketInfo, params.groupId);
    }
    // The overload that takes a GroupInfo makes no group, and getGroupInfos() below adds no
    // entries, so groups come from add() alone.
    bm_transfers::ITransferGroup* onGroupCreate(bm_transfers::CGroupsDbInfoBase::GroupInfo&, void*, std::uint64_t,
                                                bool) override
    {
        return nullptr;
    }
    void getGroupInfos(bm_transfers::CDatabaseDumpAnalyzer&,
                       std::vector<Poco::SharedPtr<bm_transfers::CGroupsDbInfoBase::GroupInfo>>&) override
    {}
};

} // namespace bremmel_managers_test
