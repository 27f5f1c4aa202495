#pragma once

#include "bm-transfers/Groups/FileStatsTemplate.h"
#include "bm-transfers/Managers/CDownloadManager.h"
#include "bm-transfers/Managers/CUploadManager.h"

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace bm_transfers
{

// The key of a file in a group's file list: the service's file id, the first text of its description.
inline const std::string& fileStatsKey(const CUploadManager::FileDesc& desc)
{
    return desc.uid;
}

inline const std::string& fileStatsKey(const CDownloadManager::FileDownloadDetails& desc)
{
    return desc.id;
}

// The files of one group in the order they were added, which is also the order in which queued files
// go to the engine. Each element is keyed by its file id; an id is not checked for duplicates, and every
// search answers the first match from the front. The group sums the byte counts itself and reads and
// writes element fields through the iterators the searches answer.
//
// No lock of its own: every call is made with the owning group's lock held. Every call is a walk over
// the list; a group holds few enough files for that.
template <class File, class Desc> class CFileStatsList
{
public:
    using FilePtr = Poco::SharedPtr<File>;
    using Stats = FileStatsTemplate<FilePtr, Desc>;
    using Element = std::pair<std::string, Stats>;
    using List = std::list<Element>;
    using Iterator = typename List::iterator;

    // Matches the element whose key has the same bytes as the id.
    class CFileIdSearchFunctor
    {
    public:
        explicit CFileIdSearchFunctor(std::string id) : m_id(std::move(id)) {}
        bool operator()(const Element& element) const { return element.first == m_id; }

    private:
        std::string m_id;
    };

    // Appends a queued element for the description; a second element of the same id may be added.
    void AddPending(const Desc& desc, std::uint64_t bytesTotal)
    {
        Stats stats;
        stats.bytesTotal = bytesTotal;
        stats.desc = desc;
        files.emplace_back(fileStatsKey(desc), std::move(stats));
        cachedBytesTotal = 0;
    }

    Iterator FindByFileId(const std::string& id) { return findIf(CFileIdSearchFunctor(id)); }

    Iterator FindByFilePtr(const File* file)
    {
        return findIf([file](const Element& element) { return element.second.file.get() == file; });
    }

    // The first element that is queued; its validity is not looked at.
    Iterator FindPending()
    {
        return findIf([](const Element& element) {
            return element.second.pending && element.second.status == FILE_STATUS_QUEUED;
        });
    }

    Iterator FindInvalid()
    {
        return findIf([](const Element& element) { return !element.second.valid; });
    }

    // The file of the first element with the id; null when there is none or no file is attached.
    FilePtr GetFileWithId(const std::string& id)
    {
        Iterator it = FindByFileId(id);
        return it == files.end() ? FilePtr() : it->second.file;
    }

    // The description and file of the first queued element; with none, both are left as they were, so
    // a caller clears the file pointer first to tell an empty answer.
    void GetFirstPending(Desc& desc, FilePtr& file)
    {
        Iterator it = FindPending();
        if (it == files.end())
            return;
        desc = it->second.desc;
        file = it->second.file;
    }

    // As GetFirstPending, and the element becomes handed over (transferring, not pending).
    void GetFirstPendingAndSetTransferring(Desc& desc, FilePtr& file)
    {
        Iterator it = FindPending();
        if (it == files.end())
            return;
        desc = it->second.desc;
        file = it->second.file;
        it->second.status = CTransferManagerBase::FILE_STATUS_TRANSFERRING;
        it->second.pending = false;
    }

    // The first element with the id becomes handed over, with the given file; nothing without one.
    void SetTransfering(const std::string& id, const FilePtr& file)
    {
        Iterator it = FindByFileId(id);
        if (it == files.end())
            return;
        it->second.status = CTransferManagerBase::FILE_STATUS_TRANSFERRING;
        it->second.pending = false;
        it->second.file = file;
    }

    // Erases the first element with the id, if any; the cached total is to be formed again either way.
    void Remove(const std::string& id)
    {
        Iterator it = FindByFileId(id);
        if (it != files.end())
            files.erase(it);
        cachedBytesTotal = 0;
    }

    // Erases every queued element; handed-over, finished and failed ones stay.
    void RemoveAllPending()
    {
        for (Iterator it = FindPending(); it != files.end(); it = FindPending())
            files.erase(it);
        cachedBytesTotal = 0;
    }

    // Copies of the descriptions of the elements with that status, in list order, whatever their flags.
    void GetAllFileDescsWithStatus(std::vector<Desc>& out, CTransferManagerBase::FileStatus status)
    {
        for (const Element& element : files)
        {
            if (element.second.status == status)
                out.push_back(element.second.desc);
        }
    }

    // Every attached file, in list order.
    void GetAllFilePtrs(std::list<FilePtr>& out)
    {
        for (const Element& element : files)
        {
            if (!element.second.file.isNull())
                out.push_back(element.second.file);
        }
    }

    // The files of the elements that are handed over, still valid and have a file.
    void GetListOfActiveFilePtrs(std::list<FilePtr>& out)
    {
        for (const Element& element : files)
        {
            if (isActive(element.second))
                out.push_back(element.second.file);
        }
    }

    // As GetListOfActiveFilePtrs, only those transferring.
    void GetListOfActiveTransferingFilePtrs(std::list<FilePtr>& out)
    {
        for (const Element& element : files)
        {
            if (isActive(element.second) && element.second.status == CTransferManagerBase::FILE_STATUS_TRANSFERRING)
                out.push_back(element.second.file);
        }
    }

    Iterator begin() { return files.begin(); }
    Iterator end() { return files.end(); }

    // The elements; the group walks and sums them itself.
    List files;
    // The sum of bytesTotal over the elements, formed by the group's state refresh; 0 means unknown.
    std::uint64_t cachedBytesTotal = 0;

private:
    template <class Predicate> Iterator findIf(Predicate predicate)
    {
        Iterator it = files.begin();
        while (it != files.end() && !predicate(*it))
            ++it;
        return it;
    }

    static bool isActive(const Stats& stats) { return !stats.pending && stats.valid && !stats.file.isNull(); }
};

} // namespace bm_transfers
