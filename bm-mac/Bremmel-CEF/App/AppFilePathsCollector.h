#pragma once

#include "bm-mac/Bremmel-CEF/App/LocalDataTypes.h"

#include <map>
#include <set>
#include <string>

namespace bremmel
{

struct AppGlobalObjects;

// Which files make up each kind of local data, for the command line's reset options and for the
// issue report, and the size-limited choice of logs that goes into a report.
class AppFilePathsCollector
{
public:
    // Path -> whether it is a plain file (false for the browser cache folder, which goes whole).
    using FileList = std::map<std::string, bool>;

    // The newest logs up to about 1 MiB, for an issue report.
    static constexpr long long kImportantLogsLimit = 1048575;
    // Logs above this size go into a report as a copy of their end.
    static constexpr long long kMaxReportLogSize = 2097152;

    // Adds the paths of `type` to `files`. The database and the logs need the transfer library's
    // configuration in `objects` (IncompleteGlobalObjects otherwise); every type needs the settings.
    static void getFilesForDataType(const AppGlobalObjects& objects, LocalDataTypes type, FileList& files);

    // Walks `paths` in order and keeps them until their sizes add up to more than
    // kImportantLogsLimit, the path that crosses it included. With the rotation's names that is the
    // current log and then the newest archives.
    static std::set<std::string> getMostImportantLogs(const std::set<std::string>& paths);

    // A log no larger than kMaxReportLogSize is answered as it is. A larger one is copied from the
    // first line that starts within its last kMaxReportLogSize bytes into a private folder of the
    // system's temporary folder, removed when the process ends; the copy's path is answered.
    static std::string createTmpTruncatedLogFile(const std::string& path);

    // Every existing path that starts with `pathPrefix` in the prefix's folder, as the folder part
    // of the prefix followed by the entry's name ("<folder>/bm_app.log" finds "<folder>/bm_app.log.0").
    static std::set<std::string> existingPathsStartingWith(const std::string& pathPrefix);
};

} // namespace bremmel
