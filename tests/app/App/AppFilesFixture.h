#pragma once

#include "bm-mac/Bremmel-CEF/App/AppGlobalObjects.h"
#include "bm-mac/Bremmel-CEF/App/AppGlobalSettings.h"
#include "bm-mac/Bremmel-CEF/App/IAppBundleInfo.h"
#include "bm-mac/Bremmel-CEF/App/InMemoryLogger.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "tests/support/TempDir.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace bremmel_test
{

// A home folder of its own for one test, with the application files folder in it, and the global
// objects the command line and the exit flags work with (the start-up logger among them).
class AppFilesFixture : public ::testing::Test
{
protected:
    AppFilesFixture()
    {
        const char* home = std::getenv("HOME");
        m_hadHome = home != nullptr;
        if (m_hadHome)
            m_oldHome = home;
        setenv("HOME", m_home.path().c_str(), 1);
        m_folder = m_home.path() + "/Library/Application Support/Bremmel CEF/";
        Poco::File(m_folder).createDirectories();

        m_objects.settings = new bremmel::AppGlobalSettings(
            Poco::SharedPtr<bremmel::IAppBundleInfo>(bremmel::IAppBundleInfo::create()), "Bremmel", {});
        m_objects.transfersConfig = bm_transfers::CBmTransfersGlobalConfig::getInstance();
        m_objects.logger = &m_logger;
    }
    ~AppFilesFixture() override
    {
        if (m_hadHome)
            setenv("HOME", m_oldHome.c_str(), 1);
        else
            unsetenv("HOME");
    }

    // A path in the application files folder, spelt as the application spells it.
    std::string appFile(const std::string& name) const { return m_folder + "/" + name; }
    std::string dbFile() const { return appFile(bm_transfers::CBmTransfersGlobalConfig::getDbFileName()); }
    std::string libraryLog(const std::string& suffix = "") const
    {
        return appFile(bm_transfers::CBmTransfersGlobalConfig::getFirstLogFileName() + suffix);
    }
    std::string appLog(const std::string& suffix = "") const { return appFile("bm_app.log" + suffix); }
    std::string browserLog() const { return appFile("cef_browser.log"); }
    std::string settingsFile() const { return appFile("bm_settings.json"); }
    std::string cacheFolder() const { return appFile("Cache"); }

    static bool exists(const std::string& path)
    {
        struct stat info
        {
        };
        return ::lstat(path.c_str(), &info) == 0;
    }

    // The texts of the start-up logger's lines, with their "[DELAYED] " prefix and stamp.
    std::vector<std::string> loggedLines() const
    {
        std::vector<std::string> lines;
        for (const Poco::Message& message : m_logger.getCachedMsgs())
            lines.push_back(message.getText());
        return lines;
    }

    TempDir m_home;
    std::string m_folder;
    bremmel::InMemoryLogger m_logger;
    bremmel::AppGlobalObjects m_objects;

private:
    bool m_hadHome = false;
    std::string m_oldHome;
};

} // namespace bremmel_test
