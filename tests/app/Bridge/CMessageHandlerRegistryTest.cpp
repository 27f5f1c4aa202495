/*
 * Checks the registry that offers browser process messages to a list of handlers until one takes
 * them. Small handlers that record what they receive show order, ownership and release; the
 * application's own handlers are then run in front of the query routers in a real message loop,
 * and with live upload and download managers. The registry is one shared instance, so each test
 * empties it at the end, before the recording vectors, browser or managers its handlers refer to
 * are gone. Handlers get those objects through setGlobalObjects, after they have been registered.
 */
#include "bm-mac/Bremmel-CEF/Bridge/messages/CMessageHandlerRegistry.h"
#include "bm-mac/Bremmel-CEF/App/CBremmelLogger.h"
#include "bm-mac/Bremmel-CEF/Bridge/BridgeGlobalObjects.h"
#include "bm-mac/Bremmel-CEF/Bridge/CQueryHandlerBase.h"
#include "bm-mac/Bremmel-CEF/Bridge/CQueryOriginFilter.h"
#include "bm-mac/Bremmel-CEF/Bridge/messages/CMessageHandlerBase.h"
#include "shims/cef/CefValues.h"
#include "tests/support/CefTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/transfers/Uploads/UploadTestSupport.h"

#include <json/json.h>

#include <atomic>

using bremmel::messages::CMessageHandlerBase;
using bremmel::messages::CMessageHandlerRegistry;
using cef_shim::PageDriver;
using cef_test::CefTest;
using cef_test::pumpUntil;
using cef_test::RouterApp;
using cef_test::RouterClient;

namespace
{

// Both the address the query filter is told to allow and the base of the page opened, so that the
// page's queries pass the filter.
const char* const kAppUrl = "https://app.test/web/";

// A handler that takes messages of one name and writes down each one's first argument; it counts its
// own destruction.
class NamedMessageHandler : public CMessageHandlerBase
{
public:
    // Keeps a reference to the caller's vector and a pointer to its counter, so both must outlive
    // the handler.
    NamedMessageHandler(const std::string& name, std::vector<std::string>& seen, int* destroyed = nullptr)
        : m_seen(seen), m_destroyed(destroyed), m_name(name)
    {
        // The cast turns a pointer to this class's method into the base class's method type; it is
        // valid because the object it is called on really is a NamedMessageHandler.
        registerMessageHandler(name, static_cast<MessageHandler>(&NamedMessageHandler::onMessage));
    }
    ~NamedMessageHandler() override
    {
        if (m_destroyed)
            ++*m_destroyed;
    }

private:
    void onMessage(CefRefPtr<CefListValue> arguments)
    {
        // A message without arguments is recorded as the name and a colon alone.
        m_seen.push_back(m_name + ":" + (arguments->GetSize() > 0 ? arguments->GetString(0).ToString() : ""));
    }

    std::vector<std::string>& m_seen;
    int* m_destroyed;
    std::string m_name;
};

CefRefPtr<CefProcessMessage> message(const std::string& name, const std::string& argument)
{
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(name);
    m->GetArgumentList()->SetString(0, argument);
    return m;
}

class MessageRegistryTest : public ::testing::Test
{
protected:
    // The handlers refer to vectors local to the test body. They aren't called again between the
    // end of the body and this point, so emptying the registry here is early enough.
    void TearDown() override { registry->unregisterAll(); }
    CMessageHandlerRegistry* registry = CMessageHandlerRegistry::getInstance();
};

// A bridge for the page's queries.
class EchoHandler : public bremmel::CQueryHandlerBase
{
public:
    // The method takes the query's parameters and returns them unchanged, so an answer shows that
    // the whole way there and back works.
    EchoHandler() { addMethodHandler("echo", static_cast<MethodHandler>(&EchoHandler::echo)); }
    Json::Value echo(const Json::Value& parameters) { return parameters; }
};

// The browser client's order: the message handlers first, the routers only for what none took.
class MessageRoutingClient : public RouterClient
{
public:
    std::vector<std::string> taken;

    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                  CefRefPtr<CefProcessMessage> message) override
    {
        // Returning true marks the message as handled and keeps it from the routers; a message no
        // handler takes goes on to the base class and its routers.
        if (CMessageHandlerRegistry::getInstance()->handle(message))
        {
            taken.push_back(message->GetName().ToString());
            return true;
        }
        return RouterClient::OnProcessMessageReceived(browser, sourceProcess, message);
    }
};

} // namespace

TEST_F(MessageRegistryTest, FirstHandlerThatKnowsTheNameTakesTheMessage)
{
    std::vector<std::string> seen;
    int destroyed = 0;
    registry->registerHandler(new NamedMessageHandler("alpha", seen, &destroyed));
    registry->registerHandler(new NamedMessageHandler("beta", seen, &destroyed));
    registry->registerHandler(new NamedMessageHandler("beta", seen, &destroyed));
    // A null handler is ignored, which is why three handlers are counted and not four.
    registry->registerHandler(nullptr);
    ASSERT_EQ(3u, registry->getAllHandlers().size());

    EXPECT_TRUE(registry->handle(message("beta", "one")));
    EXPECT_TRUE(registry->handle(message("alpha", "two")));
    EXPECT_FALSE(registry->handle(message("gamma", "three")));
    // A null message is refused like an unknown name, without reaching a handler.
    EXPECT_FALSE(registry->handle(nullptr));
    // Only the first "beta" handler saw its message.
    EXPECT_EQ((std::vector<std::string>{"beta:one", "alpha:two"}), seen);

    // A handler someone else still holds outlives the registry's release.
    CefRefPtr<bremmel::messages::IMessageHandler> held = registry->getAllHandlers().front();
    registry->unregisterAll();
    EXPECT_TRUE(registry->getAllHandlers().empty());
    // The front handler, "alpha", is still held here, so only the two "beta" handlers are
    // destroyed. Letting go of it raises the count to three.
    EXPECT_EQ(2, destroyed);
    held = nullptr;
    EXPECT_EQ(3, destroyed);
}

TEST_F(MessageRegistryTest, ApplicationHandlersTakeNoMessage)
{
    bremmel::messages::init();
    ASSERT_EQ(2u, registry->getAllHandlers().size());
    // The names include that of a query message and of a bridge: if an application handler took
    // one of those, the routers behind it would not see it.
    for (const char* name : {"", "cefQuery", "uploadManagerBridge_IPC", "onAppReady", "anything"})
        EXPECT_FALSE(registry->handle(message(name, "x"))) << name;
}

// Through the browser engine: with the application's handlers in front, the page's queries still reach
// their router and are answered, and a message a handler knows stops at that handler.
TEST_F(CefTest, ProcessMessagesPassTheHandlersOnToTheRouters)
{
    bremmel_test::TempDir logDir;
    bremmel::CBremmelLogger::uninitialize();
    bremmel::CBremmelLogger::getInstance()->configure({logDir.file("bm_app.log")});
    bremmel::CQueryOriginFilter::getInstance()->setAllowed(kAppUrl, {});
    CMessageHandlerRegistry* registry = CMessageHandlerRegistry::getInstance();
    // Registers the application's handlers first, so the test's own handler stands behind them and
    // shows that they pass a message on.
    bremmel::messages::init();
    std::vector<std::string> seen;
    registry->registerHandler(new NamedMessageHandler("native.ping", seen));

    // The router is given a bare pointer and doesn't own the handler, so this pointer has to keep
    // it alive for as long as queries can arrive.
    Poco::SharedPtr<EchoHandler> echo = new EchoHandler();
    CefRefPtr<RouterApp> app = new RouterApp({"testBridge_IPC"});
    ASSERT_TRUE(initialize(app.get()));
    CefRefPtr<MessageRoutingClient> client = new MessageRoutingClient();
    CefMessageRouterConfig config;
    // Must equal the name given to RouterApp, as the page side and the browser side of a router
    // find each other by it.
    config.js_query_function = "testBridge_IPC";
    CefRefPtr<CefMessageRouterBrowserSide> router = CefMessageRouterBrowserSide::Create(config);
    router->AddHandler(echo.get(), false);
    client->routers.push_back(router);
    CefRefPtr<CefBrowser> browser = openBrowser(client.get(), std::string(kAppUrl) + "index.html");
    ASSERT_TRUE(browser);

    bremmel::BridgeGlobalObjects objects;
    objects.browser = browser;
    for (auto& handler : registry->getAllHandlers())
        handler->setGlobalObjects(objects);

    PageDriver page(browser->GetMainFrame());
    // A positive id means that the page's query function was found and the query sent; the answer
    // comes later through the message loop.
    const int id = page.query("testBridge_IPC", "{\"method\": \"echo\", \"parameters\": {\"n\": 7}}");
    ASSERT_GT(id, 0);
    const std::optional<PageDriver::Answer> answer = page.waitForAnswer(id);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->success) << answer->errorMessage;
    // The JSON writer ends its text with a newline.
    EXPECT_EQ("{\"n\":7}\n", answer->response);

    ASSERT_TRUE(browser->SendProcessMessage(PID_BROWSER, message("native.ping", "hello")));
    // The message is delivered by the loop, so the test has to pump it until the client has seen
    // something.
    ASSERT_TRUE(pumpUntil([&] { return !client->taken.empty(); }));
    // The query's own messages are absent from this list, since none of the handlers took them.
    EXPECT_EQ((std::vector<std::string>{"native.ping"}), client->taken);
    EXPECT_EQ((std::vector<std::string>{"native.ping:hello"}), seen);

    registry->unregisterAll();
    browser = nullptr;
    CefShutdown();
    client = nullptr;
    bremmel::CQueryOriginFilter::getInstance()->setAllowed("", {});
    bremmel::CBremmelLogger::uninitialize();
}

namespace
{

// Upload events as the upload bridge would receive them.
class CountingSubscriber : public bm_transfers::CUploadManager::ICallback
{
public:
    // Atomic, so that a count can be raised on another thread while the test reads it.
    std::atomic<int> groups{0};
    std::atomic<int> files{0};
    void onGroupStateChanged(bm_transfers::CUploadManager::GroupState&) override { ++groups; }
    void onFileStateChanged(bm_transfers::CTransferManagerBase::FileState&) override { ++files; }
};

// Real managers over a store in a temp folder, with the service double taking the uploads.
class MessageHandlersManagersTest : public upload_test::UploadFileTest, public ::testing::WithParamInterface<bool>
{
protected:
    // The handlers are released first, as they share the managers. The subscriber is a member of
    // this fixture, so it is detached before shutdown; the base class clears its own part only
    // when no manager is left. The check for null covers a test that stopped before creating one.
    void TearDown() override
    {
        CMessageHandlerRegistry::getInstance()->unregisterAll();
        if (uploads)
        {
            uploads->subscribeToEvents(nullptr);
            uploads->shutdown();
        }
        uploads.reset();
        downloads.reset();
        UploadFileTest::TearDown();
    }

    Poco::SharedPtr<bm_transfers::CUploadManager> uploads;
    Poco::SharedPtr<bm_transfers::CDownloadManager> downloads;
    CountingSubscriber events;
};

} // namespace

// With the handlers still registered the upload manager's subscriber hears the upload; once the registry
// is emptied it hears nothing of a whole upload, and both managers are let go by the handlers.
TEST_P(MessageHandlersManagersTest, EmptyingTheRegistryUnsubscribesTheUploadManager)
{
    // False runs the upload with the handlers in place, true after the registry was emptied.
    const bool emptyFirst = GetParam();
    uploads = new bm_transfers::CUploadManager();
    downloads = new bm_transfers::CDownloadManager();
    // Subscribed before the handlers get the manager, so giving it to them must not displace this
    // subscriber.
    uploads->subscribeToEvents(&events);

    CMessageHandlerRegistry* registry = CMessageHandlerRegistry::getInstance();
    bremmel::messages::init();
    bremmel::BridgeGlobalObjects objects;
    objects.uploadManager = uploads;
    objects.downloadManager = downloads;
    for (auto& handler : registry->getAllHandlers())
        handler->setGlobalObjects(objects);
    // Drops the two references held by this local object. The counts of 2 below are then the
    // fixture's own pointer and one held among the handlers.
    objects = bremmel::BridgeGlobalObjects();
    EXPECT_EQ(2, uploads.referenceCount());
    EXPECT_EQ(2, downloads.referenceCount());
    if (emptyFirst)
    {
        registry->unregisterAll();
        // Only the fixture's pointer is left.
        EXPECT_EQ(1, uploads.referenceCount());
        EXPECT_EQ(1, downloads.referenceCount());
    }

    uploads->startup();
    bm_transfers::transfer_defs::BucketInfo bucket;
    bucket.bucketId = kBucketId;
    bucket.token = kToken;
    // The bucket is moved in and must not be used afterwards. A negative id means that no group
    // was made.
    const int id = uploads->createGroup(std::move(bucket));
    ASSERT_GE(id, 0);
    const std::string bytes = upload_test::patternBytes(5000, 3);
    std::vector<bm_transfers::CUploadManager::FileDesc> files{describe("file-1", writeFile("one.bin", bytes))};
    uploads->queueFiles(id, files);
    uploads->markQueue(id);
    ASSERT_TRUE(bremmel_test::waitUntil(
        [&] {
            bm_transfers::CUploadManager::GroupState state;
            // Zero is the success result, so the state is looked at only after it has been filled
            // in.
            return uploads->getGroupState(id, state) == 0 &&
                   state.status == bm_transfers::CTransferManagerBase::GROUP_STATUS_COMPLETED;
        },
        std::chrono::milliseconds(60000)));
    // Checked in both runs: the upload has to finish even when emptied, otherwise zero events
    // would prove nothing.
    EXPECT_EQ(bytes, storedBytes("file-1"));
    if (emptyFirst)
    {
        EXPECT_EQ(0, events.groups.load());
        EXPECT_EQ(0, events.files.load());
    }
    else
    {
        EXPECT_GT(events.groups.load(), 0);
        EXPECT_GT(events.files.load(), 0);
    }
}

// Bool() yields false and true, so the test above runs twice.
INSTANTIATE_TEST_SUITE_P(RegistryEmptiedOrNot, MessageHandlersManagersTest, ::testing::Bool());
