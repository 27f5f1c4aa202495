/*
 * Runs the real client against an in-process browser engine and records what it does to the
 * objects around it. A test calls startFramework first and then createClient or
 * createClientWithApp, which pump the message loop until the browser or the application page is
 * there. The client reports to RecordingEvents and to a RecordingBridge found through the
 * process-wide handler registry; the bridge writes into a BridgeRecord that the fixture shares.
 * TestClient notes each browser before passing the call on to the real client. Much of the state
 * is process-wide (HOME, singletons, shims), so SetUp and TearDown both reset it to keep one test
 * from leaking into the next.
 */
#pragma once

#include "bm-mac/Bremmel-CEF/App/AppGlobalSettings.h"
#include "bm-mac/Bremmel-CEF/App/CBremmelLogger.h"
#include "bm-mac/Bremmel-CEF/App/IAppBundleInfo.h"
#include "bm-mac/Bremmel-CEF/App/InitialFilesContainer.h"
#include "bm-mac/Bremmel-CEF/App/LocalSettings.h"
#include "bm-mac/Bremmel-CEF/App/SettingsFile.h"
#include "bm-mac/Bremmel-CEF/Bridge/BridgeGlobalObjects.h"
#include "bm-mac/Bremmel-CEF/Bridge/CQueryHandlersRegistry.h"
#include "bm-mac/Bremmel-CEF/Bridge/CQueryOriginFilter.h"
#include "bm-mac/Bremmel-CEF/Bridge/HandlersInit.h"
#include "bm-mac/Bremmel-CEF/Bridge/IAppLifecycleEventsHandler.h"
#include "bm-mac/Bremmel-CEF/Bridge/IDragHandler.h"
#include "bm-mac/Bremmel-CEF/Bridge/IProgressBarBridge.h"
#include "bm-mac/Bremmel-CEF/Bridge/IQueryHandler.h"
#include "bm-mac/Bremmel-CEF/Bridge/ITransferProgressReporter.h"
#include "bm-mac/Bremmel-CEF/Bridge/messages/CMessageHandlerRegistry.h"
#include "bm-mac/Bremmel-CEF/Native/IProxyAuth.h"
#include "bm-mac/Bremmel-CEF/Native/UrlEncode.h"
#include "bm-mac/Bremmel-CEF/Shell/BmCefHandler.h"
#include "bm-mac/Bremmel-CEF/Shell/DragData.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CLogger.h"
#include "bm-transfers/Store/CDatabase.h"
#include "bm-transfers/Store/CStoreSecretSealer.h"
#include "shims/cef/BrowserProcess.h"
#include "shims/keychain/Keychain.h"
#include "shims/macos/BundleInfo.h"
#include "shims/macos/InternetPasswords.h"
#include "shims/macos/UserNotification.h"
#include "shims/macos/UserNotificationCenter.h"
#include "tests/support/CefTestSupport.h"
#include "tests/support/TempDir.h"

#include <Poco/Timespan.h>

#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace browser_client_test
{

// What a page bridge saw of the client, kept by the test beyond the handler's life in the registry.
struct BridgeRecord
{
    // Life-cycle and file-drop calls in the order they came, so a test can check that "startup"
    // precedes "filesDropped".
    std::vector<std::string> calls;
    bremmel::BridgeGlobalObjects objects;
    // Stays at 1 when a pop-up opens, which is how a test tells that pop-ups get no set-up of
    // their own.
    int globalObjectsSet = 0;
    // Set by the test rather than by the bridge: it is the answer handleDrag gives.
    bool acceptDrags = false;
    std::vector<bremmel::DragData> drags;
    std::list<std::string> droppedPaths;
    bool droppedComplete = false;
    bool droppedDefer = false;
    // Plain pointers that own nothing. Whoever hands over the reporter and the bar must keep them
    // alive until the bridges are gone.
    bremmel::ITransferProgressReporter::IProgressCallback* progressCallback = nullptr;
    bremmel::IGlobalProgressBar* progressBar = nullptr;
};

// A bridge that offers every optional interface and writes down what the client does with it.
class RecordingBridge : public bremmel::IQueryHandler,
                        public bremmel::IDragHandler,
                        public bremmel::IAppLifecycleEventsHandler,
                        public bremmel::ITransferProgressReporter,
                        public bremmel::IProgressBarBridge
{
public:
    explicit RecordingBridge(std::shared_ptr<BridgeRecord> record) : m_record(std::move(record)) {}

    bool OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, std::int64_t, const CefString&, bool,
                 CefRefPtr<CefMessageRouterBrowserSide::Callback>) override
    {
        // False tells the message router that this handler did not take the query, so other
        // handlers may still answer it.
        return false;
    }
    void SetGlobalObjects(bremmel::BridgeGlobalObjects& objects) override
    {
        // A copy of the whole set, so the record shares the managers with the client until
        // shutdown() resets it.
        m_record->objects = objects;
        ++m_record->globalObjectsSet;
    }
    Poco::Any GetFeatureIface(bremmel::FeatureInterfaceId id) override
    {
        // Poco::Any remembers the exact type put in, and a reader must ask for that same type.
        // Without the casts each case would store a RecordingBridge*, which a reader asking for
        // the interface pointer would not get. The casts also select the right base subobject
        // under multiple inheritance.
        switch (id)
        {
        case bremmel::FEATURE_DRAG_HANDLER:
            return static_cast<bremmel::IDragHandler*>(this);
        case bremmel::FEATURE_APP_LIFECYCLE_EVENTS_HANDLER:
            return static_cast<bremmel::IAppLifecycleEventsHandler*>(this);
        case bremmel::FEATURE_TRANSFER_PROGRESS_REPORTER:
            return static_cast<bremmel::ITransferProgressReporter*>(this);
        case bremmel::FEATURE_PROGRESS_BAR_BRIDGE:
            return static_cast<bremmel::IProgressBarBridge*>(this);
        }
        // An empty value stands for a feature the bridge does not offer, here any id outside the
        // four cases.
        return Poco::Any();
    }
    bool handleDrag(const bremmel::DragData& dragData) override
    {
        // Recorded before the answer is given, so refused drags are listed as well.
        m_record->drags.push_back(dragData);
        return m_record->acceptDrags;
    }
    void handleFilesDropped(const std::list<std::string>& paths, bool complete, bool defer) override
    {
        m_record->calls.push_back("filesDropped");
        // The paths and flags describe the latest drop only, while the calls list keeps one entry
        // for each drop.
        m_record->droppedPaths = paths;
        m_record->droppedComplete = complete;
        m_record->droppedDefer = defer;
    }
    void startup() override { m_record->calls.push_back("startup"); }
    void shutdown() override
    {
        m_record->calls.push_back("shutdown");
        // The bridge lets go of the managers as a transfer bridge stops them.
        m_record->objects = bremmel::BridgeGlobalObjects();
    }
    void setProgressCallback(IProgressCallback* callback) override { m_record->progressCallback = callback; }
    void setProgressBar(bremmel::IGlobalProgressBar* progressBar) override { m_record->progressBar = progressBar; }

private:
    std::shared_ptr<BridgeRecord> m_record;
};

// The application object's side: what the client reports.
struct RecordingEvents : public BmCefHandler::IEventCallback
{
    int initialPageLoads = 0;
    int popups = 0;
    int quitRequests = 0;
    CefPopupFeatures lastPopup;

    virtual ~RecordingEvents() = default;

    void onInitialPageLoad() override { ++initialPageLoads; }
    void onPopup(const CefPopupFeatures& features) override
    {
        ++popups;
        // Only the latest pop-up's features are kept; the counter tells how many there were.
        lastPopup = features;
    }
    void onQuitRequest() override { ++quitRequests; }
};

// The client with the browsers it was told about, for the test to drive.
class TestClient : public BmCefHandler
{
public:
    using BmCefHandler::BmCefHandler;
    // In order of creation: the main browser is first and pop-ups follow, so created[1] is the
    // first pop-up. The references keep the browser objects usable for checks after they have
    // closed.
    std::vector<CefRefPtr<CefBrowser>> created;
    // Counts calls, not closed browsers. When the watchdog closes a browser and the framework's
    // own call arrives late, the same browser is counted twice.
    int beforeCloses = 0;

    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override
    {
        // Added before the real set-up runs, so anything that set-up triggers can already use
        // mainBrowser().
        created.push_back(browser);
        BmCefHandler::OnAfterCreated(browser);
    }
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override
    {
        ++beforeCloses;
        BmCefHandler::OnBeforeClose(browser);
    }
};

// A client over the in-process framework, with the application's settings in a home folder of the
// test's own, the transfer store in a temporary folder, the application log at trace level, and one
// recording bridge ("testBridge_IPC") beside the seven the client registers.
class BrowserClientTest : public cef_test::CefTest
{
protected:
    static constexpr const char* kAppBase = "https://app.test";
    static constexpr const char* kAppPath = "/web/";
    static constexpr const char* kExecutable = "/Applications/Bremmel.app/Contents/MacOS/Bremmel";

    void SetUp() override
    {
        // The value is copied into a string because setenv may invalidate the pointer getenv
        // returned. The flag keeps an unset HOME apart from an empty one.
        const char* old = std::getenv("HOME");
        m_hadHome = old != nullptr;
        if (old)
            m_oldHome = old;
        setenv("HOME", m_home.path().c_str(), 1);
        macos_shim::clearMainBundleInfo();
        macos_shim::setMainBundleInfoValue("CFBundleShortVersionString",
                                           {macos_shim::BundleInfoValue::Type::String, "2.3.4"});
        // Dropping the logger left by an earlier test comes first, so the one configured next
        // writes to this test's file.
        bremmel::CBremmelLogger::uninitialize();
        bremmel::CBremmelLogger::getInstance()->configure({m_home.file("bm_app.log")});
        bremmel::CBremmelLogger::getInstance()->setVerbose(true);

        bm_transfers::CDatabase::uninitialize();
        bm_transfers::CLogger::uninitialize();
        keychain_shim::setStoreFolder(m_store.path() + "/keychain");
        // Follows the change of keychain folder, so a key remembered from the previous folder is
        // not used with this one.
        bm_transfers::CStoreSecretSealer::instance().forgetKey();
        const std::string files = m_store.path() + "/app files";
        auto* config = bm_transfers::CBmTransfersGlobalConfig::getInstance();
        // Widens byte by byte, which gives the right path only while the temporary folder's name
        // is plain ASCII.
        config->setAppFilesPath(std::wstring(files.begin(), files.end()));
        config->setProxyServerCheckEnabled(false);
        config->setProxyCredentials("", "");
        // Comes after the files path is set, because the store has to open in the temporary
        // folder.
        bm_transfers::CDatabase::initialize();

        macos_shim::user_notifications::reset();
        macos_shim::user_notification::clearScript();
        macos_shim::internet_passwords::reset();
        bremmel::InitialFilesContainer::getInstance().getFilePaths().clear();

        m_settingsFile.reset(new bremmel::SettingsFile(m_home.file("bm_settings.json")));
        m_localSettings = new bremmel::LocalSettings(*m_settingsFile);
        // A test that needs another address builds its own settings and replaces m_globalSettings
        // before createClient, since the client receives them in its constructor.
        AppGlobalSettings::Settings commandLine;
        commandLine[AppGlobalSettings::AppBaseUrl] = kAppBase;
        commandLine[AppGlobalSettings::AppPath] = kAppPath;
        m_globalSettings = makeGlobalSettings(commandLine);
        m_record = std::make_shared<BridgeRecord>();
    }

    void TearDown() override
    {
        // The fixture's own reference has to go first, or the check below for a null instance
        // would fail because of the test itself.
        m_client = nullptr;
        cef_test::CefTest::TearDown();
        // Nothing may keep the client once the framework is gone.
        EXPECT_EQ(nullptr, BmCefHandler::GetInstance());
        // The registries outlive the framework, so handlers left in them would still be there when
        // the next test registers its own.
        bremmel::CQueryHandlersRegistry::getInstance()->unregisterAll();
        bremmel::messages::CMessageHandlerRegistry::getInstance()->unregisterAll();
        bremmel::CQueryOriginFilter::getInstance()->setAllowed("", {});
        bremmel::InitialFilesContainer::getInstance().getFilePaths().clear();
        macos_shim::user_notifications::reset();
        macos_shim::user_notification::clearScript();
        macos_shim::internet_passwords::reset();
        bm_transfers::CBmTransfersGlobalConfig::getInstance()->setProxyCredentials("", "");
        // The database and its logger are shut down before the files path and keychain folder they
        // were set up with are cleared.
        bm_transfers::CDatabase::uninitialize();
        bm_transfers::CLogger::uninitialize();
        bm_transfers::CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(L"");
        keychain_shim::setStoreFolder("");
        bm_transfers::CStoreSecretSealer::instance().forgetKey();
        bremmel::CBremmelLogger::uninitialize();
        macos_shim::clearMainBundleInfo();
        // A HOME that was unset is removed again, since an empty value is not the same to code
        // that reads it.
        if (m_hadHome)
            setenv("HOME", m_oldHome.c_str(), 1);
        else
            unsetenv("HOME");
    }

    using AppGlobalSettings = bremmel::AppGlobalSettings;

    Poco::SharedPtr<AppGlobalSettings> makeGlobalSettings(const AppGlobalSettings::Settings& commandLine)
    {
        return new AppGlobalSettings(Poco::SharedPtr<bremmel::IAppBundleInfo>(bremmel::IAppBundleInfo::create()),
                                     kExecutable, commandLine, [](char* buffer, int& length) {
                                         // Stands in for the system's version query. The text has
                                         // 10 characters, so length becomes 10 and the terminator
                                         // goes to buffer[10]; the caller's buffer must hold at
                                         // least 11 bytes.
                                         const std::string os = "TestOS 1.0";
                                         length = static_cast<int>(os.size());
                                         os.copy(buffer, os.size());
                                         buffer[os.size()] = '\0';
                                         return true;
                                     });
    }

    static std::string appUrl() { return std::string(kAppBase) + kAppPath; }
    // The settings give a file path, which is turned into a URL so that it can be compared with a
    // frame's address. True selects the error page, false the loading page.
    std::string localPageUrl(bool errorPage) const
    {
        std::string path;
        if (errorPage)
            m_globalSettings->getErrorHtmlPath(path);
        else
            m_globalSettings->getInitialHtmlPath(path);
        std::string url;
        bremmel::url_encode::filePathToUrl(path, url);
        return url;
    }

    // Starts the framework with a renderer that gives the page the seven bridges.
    void startFramework()
    {
        // A failed ASSERT leaves only this helper, not the test that called it; the same holds for
        // the two create helpers.
        ASSERT_TRUE(initialize(new cef_test::RouterApp(bremmel::HandlersInit::bridgeNames())));
        // Fetched anew on each start, because a test may shut the framework down and start it
        // again.
        engine = cef_shim::InProcessEngine::instance();
        ASSERT_TRUE(engine);
    }

    // Creates the client and its main browser on the loading page, as the application object does, and
    // waits until the browser exists (the recording bridge already registered).
    void createClient(const CefWindowInfo& window = CefWindowInfo())
    {
        // Registered before the browser is created, because the client hands the global objects to
        // the registered bridges when its main browser appears.
        bremmel::CQueryHandlersRegistry::getInstance()->registerHandler("testBridge_IPC",
                                                                        new RecordingBridge(m_record));
        // The platform's notification permission is granted when the browser asks for it.
        macos_shim::user_notifications::scriptAuthorization(true);
        // The client keeps reporting to m_events, which therefore has to outlive it; members are
        // destroyed in reverse order, so declaring m_events earlier ensures that for the fixture's
        // own reference.
        m_client = new TestClient(m_globalSettings, m_localSettings, &m_events);
        ASSERT_TRUE(
            CefBrowserHost::CreateBrowser(window, m_client.get(), localPageUrl(false), CefBrowserSettings(), nullptr));
        // A successful CreateBrowser only means the request was accepted; the browser arrives
        // through OnAfterCreated while the loop is pumped.
        ASSERT_TRUE(cef_test::pumpUntil([&] { return !m_client->created.empty(); }));
    }

    // createClient, then waits until the web application is loaded in the main frame.
    void createClientWithApp()
    {
        createClient();
        // Needs a load that succeeds. Tests that script a failure or leave out the application's
        // address use createClient, as this wait would never be met.
        ASSERT_TRUE(cef_test::pumpUntil([&] { return mainFrame()->GetURL().ToString() == appUrl(); }));
    }

    // Valid only after createClient, since front() needs at least one created browser.
    CefRefPtr<CefBrowser> mainBrowser() const { return m_client->created.front(); }
    CefRefPtr<CefFrame> mainFrame() const { return mainBrowser()->GetMainFrame(); }

    std::string appLog() const { return bremmel_test::readFile(m_home.file("bm_app.log")); }
    bool logHas(const std::string& text) const { return appLog().find(text) != std::string::npos; }
    bool waitForLog(const std::string& text)
    {
        // Searches the whole log since the test began, so a line written earlier satisfies the
        // wait at once. To look for new lines only, a test compares against the log's earlier
        // length.
        return cef_test::pumpUntil([&] { return logHas(text); });
    }

    // The scripts sent to the main browser's frames so far.
    std::vector<std::string> scripts() const
    {
        std::vector<std::string> out;
        // The engine's list covers every browser and is never cut here, so counts add up: three
        // deferred navigations give 3, and one more gives 4.
        for (const auto& script : engine->executedScripts())
            if (script.browserId == mainBrowser()->GetIdentifier())
                out.push_back(script.code);
        return out;
    }

    // The two folders are declared first and so destroyed last, after the settings and client
    // members that use files in them.
    bremmel_test::TempDir m_home;
    bremmel_test::TempDir m_store;
    bool m_hadHome = false;
    std::string m_oldHome;
    std::unique_ptr<bremmel::SettingsFile> m_settingsFile;
    Poco::SharedPtr<bremmel::LocalSettings> m_localSettings;
    Poco::SharedPtr<AppGlobalSettings> m_globalSettings;
    // Shared with the bridge. A test that restarts the framework puts a new record here before
    // registering the next bridge.
    std::shared_ptr<BridgeRecord> m_record;
    RecordingEvents m_events;
    CefRefPtr<TestClient> m_client;
    std::shared_ptr<cef_shim::InProcessEngine> engine;
};

} // namespace browser_client_test
