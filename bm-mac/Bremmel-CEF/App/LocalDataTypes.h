#pragma once

namespace bremmel
{

// The kinds of local data that can be cleared: by the command line's reset options, by a clear-data
// exit flag, and (the logs for an issue report) collected for a report.
enum LocalDataTypes : int
{
    LocalDatabase = 0,   // the transfer database
    BrowserCache = 1,    // the browser's cache folder
    LogFiles = 2,        // the library's, the application's and the browser's logs
    IssueReportLogs = 3, // the newest logs up to a size, for an issue report
    SettingsFile = 4     // "bm_settings.json"
};

} // namespace bremmel
