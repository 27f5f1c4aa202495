#pragma once

namespace bm_transfers
{
namespace files_watch
{

// A change of a watched file. Added, deleted and modified carry the directory watcher's own action
// numbers; every other change (a move among them) is "other".
enum FileSystemEvent
{
    FS_EVENT_OTHER = 0,
    FS_EVENT_ADDED = 1,
    FS_EVENT_DELETED = 2,
    FS_EVENT_MODIFIED = 3
};

} // namespace files_watch
} // namespace bm_transfers
