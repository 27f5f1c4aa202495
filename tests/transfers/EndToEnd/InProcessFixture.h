#pragma once

#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CLogger.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Http/CCurlInitializer.h"
#include "bm-transfers/Managers/CDownloadManager.h"
#include "bm-transfers/Managers/CUploadManager.h"
#include "bm-transfers/Store/CDatabase.h"
#include "tests/transfers/EndToEnd/EndToEndSupport.h"
#include "tests/transfers/Store/StoreFixture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

namespace bremmel_e2e
{

using bm_transfers::CDownloadManager;
using bm_transfers::CTransferManagerBase;
using bm_transfers::CUploadManager;

// The last state the managers reported of every group and file, as the application's subscriber
// would keep it: copied under its own mutex and nothing more, since the library calls in with a
// group's lock held.
class StateLog : public CUploadManager::ICallback, public CDownloadManager::ICallback
{
public:
    void onGroupStateChanged(CUploadManager::GroupState& state) override { group(state); }
    void onGroupStateChanged(CDownloadManager::GroupState& state) override { group(state); }
    void onFileStateChanged(CTransferManagerBase::FileState& state) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_files[state.fileId] = state.status;
    }

    std::map<std::string, std::uint32_t> files()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_files;
    }
    // The group's last reported status; GROUP_STATUS_UNKNOWN before its first report.
    std::uint32_t groupStatus(std::uint32_t id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_groups.find(id);
        return it == m_groups.end() ? CTransferManagerBase::GROUP_STATUS_UNKNOWN : it->second;
    }
    void forget()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_groups.clear();
        m_files.clear();
    }

private:
    void group(const CTransferManagerBase::GroupState& state)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_groups[state.id] = state.status;
    }

    std::mutex m_mutex;
    std::map<std::uint32_t, std::uint32_t> m_groups;
    std::map<std::string, std::uint32_t> m_files;
};

// The library as the application starts it (store, libcurl, the REST end point) in this process,
// against the service double with one bucket, and the sample files in a folder.
class InProcessFixture : public bremmel_store_test::StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        bm_transfers::CDatabase::initialize();
        auto* config = bm_transfers::CBmTransfersGlobalConfig::getInstance();
        config->setProxyServerCheckEnabled(false);
        bm_transfers::CLogger::getInstance()->setVerbose(true);
        ASSERT_TRUE(bm_transfers::CSingleton<bm_transfers::CCurlInitializer>::getInstance()->initialize());
        m_service.start();
        addBucket(m_service);
        m_oldUrl = config->getRestEndPointUrl();
        config->setRestEndPointUrl(m_service.baseUrl());
        m_files = sampleFiles(7);
        writeFolder(source(), m_files);
        Poco::File(into()).createDirectories();
    }
    void TearDown() override
    {
        m_service.stop();
        bm_transfers::CBmTransfersGlobalConfig::getInstance()->setRestEndPointUrl(m_oldUrl);
        StoreFixture::TearDown();
    }

    std::string source() const { return m_dir.path() + "/source"; }
    std::string into() const { return m_dir.path() + "/into"; }

    bm_transfers::transfer_defs::BucketInfo bucket() const
    {
        bm_transfers::transfer_defs::BucketInfo info;
        info.bucketId = kBucketId;
        info.token = kToken;
        return info;
    }
    std::vector<CUploadManager::FileDesc> uploadDescs() const
    {
        std::vector<CUploadManager::FileDesc> descs;
        for (const SampleFile& file : m_files)
        {
            CUploadManager::FileDesc desc;
            desc.uid = file.id;
            desc.fileURL = "file://" + source() + "/" + file.relative;
            descs.push_back(desc);
        }
        return descs;
    }
    // The sample files stored in the double, the large one in parts, and their download records.
    std::vector<CDownloadManager::FileDownloadDetails> storedFiles()
    {
        std::vector<CDownloadManager::FileDownloadDetails> details;
        for (const SampleFile& file : m_files)
        {
            m_service.state().putObject(kBucketId, file.id, file.bytes, file.bytes.size() > kPartSize ? kPartSize : 0);
            CDownloadManager::FileDownloadDetails detail;
            detail.id = file.id;
            detail.path = file.relative;
            detail.size = file.bytes.size();
            detail.modified = 1700000000000ULL;
            detail.md5Digest = m_service.state().object(kBucketId, file.id)->eTag;
            details.push_back(std::move(detail));
        }
        return details;
    }
    // The bytes the other side holds of a file: the service's object, or the file at its final name in
    // the download group's folder.
    std::string uploaded(const SampleFile& file)
    {
        auto object = m_service.state().object(kBucketId, file.id);
        return object ? object->bytes : std::string("<none>");
    }
    std::string downloaded(const std::string& folder, const SampleFile& file)
    {
        const std::string path = folder + "/" + file.relative;
        return Poco::File(path).exists() ? bremmel_test::readFile(path) : std::string("<none>");
    }
    std::size_t transferRequests()
    {
        std::size_t n = 0;
        for (const auto& request : m_service.recorder().requests())
        {
            const std::string path = request.path();
            n += path.rfind("/upload/", 0) == 0 || path.rfind("/parts/", 0) == 0 || path.rfind("/objects/", 0) == 0;
        }
        return n;
    }

    fake_service::FakeService m_service;
    std::vector<SampleFile> m_files;
    StateLog m_states;

private:
    std::string m_oldUrl;
};

} // namespace bremmel_e2e
