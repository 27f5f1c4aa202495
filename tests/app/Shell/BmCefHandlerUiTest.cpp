#include "BmCefHandlerFixture.h"

#include "Porting/ProxyConfig.h"
#include "shims/cef/CefData.h"
#include "shims/cef/CefTask.h"

#include <atomic>
#include <optional>
#include <thread>

using namespace browser_client_test;
using cef_test::pumpUntil;
namespace un = macos_shim::user_notification;
namespace keychain = macos_shim::internet_passwords;

namespace
{

struct DialogOutcome
{
    bool answered = false;
    bool accept = false;
    std::string input;
};

// How the page's dialog ended.
cef_shim::IEngineHost::DialogAnswer recordInto(std::shared_ptr<DialogOutcome> outcome)
{
    return [outcome](bool accept, const std::string& input) {
        outcome->answered = true;
        outcome->accept = accept;
        outcome->input = input;
    };
}

// Answers to one request for credentials, given on any thread.
struct AuthOutcome
{
    std::mutex mutex;
    std::optional<bool> provided;
    std::string user;
    std::string password;

    cef_shim::IEngineHost::AuthAnswer answer()
    {
        return [this](bool provide, const std::string& u, const std::string& p) {
            std::lock_guard<std::mutex> lock(mutex);
            provided = provide;
            user = u;
            password = p;
        };
    }
    bool done()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return provided.has_value();
    }
};

// A request's answer as the framework hands it to the client; let go of unanswered, it cancels.
class TestAuthCallback : public CefAuthCallback
{
public:
    explicit TestAuthCallback(cef_shim::IEngineHost::AuthAnswer answer) : m_answer(std::move(answer)) {}
    ~TestAuthCallback() override { Cancel(); }
    void Continue(const CefString& user, const CefString& password) override
    {
        if (!m_done.exchange(true))
            m_answer(true, user.ToString(), password.ToString());
    }
    void Cancel() override
    {
        if (!m_done.exchange(true))
            m_answer(false, std::string(), std::string());
    }

private:
    cef_shim::IEngineHost::AuthAnswer m_answer;
    std::atomic<bool> m_done{false};
    IMPLEMENT_REFCOUNTING(TestAuthCallback);
};

} // namespace

// Alerts and confirmations are native dialogs answered before the page goes on; prompts are the
// framework's own.
TEST_F(BrowserClientTest, PageDialogsBecomeNativeDialogs)
{
    startFramework();
    createClientWithApp();
    const int id = mainBrowser()->GetIdentifier();
    cef_shim::BrowserProcess& process = cef_shim::BrowserProcess::instance();

    struct Case
    {
        cef_jsdialog_type_t type;
        std::optional<unsigned long> userResponse; // scripted button, for the dialogs shown
        bool shown;
        bool accepted;
    };
    const Case cases[] = {
        {JSDIALOGTYPE_ALERT, std::nullopt, true, true},
        {JSDIALOGTYPE_CONFIRM, un::kDefaultResponse, true, true},
        {JSDIALOGTYPE_CONFIRM, un::kAlternateResponse, true, false},
        {JSDIALOGTYPE_PROMPT, std::nullopt, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.type));
        un::clearScript();
        if (c.userResponse)
            un::scriptResponse(*c.userResponse);
        auto outcome = std::make_shared<DialogOutcome>();
        const std::string message = "Leave the page? \xE2\x80\x94 \xC3\xA9";
        process.jsDialog(id, appUrl(), c.type, message, "default", recordInto(outcome));
        // The native dialogs are modal: the answer is there when the call returns.
        ASSERT_TRUE(outcome->answered);
        EXPECT_EQ(c.accepted, outcome->accept);
        EXPECT_EQ("", outcome->input);
        const std::vector<un::Shown> shown = un::shown();
        ASSERT_EQ(c.shown ? 1u : 0u, shown.size());
        if (c.shown)
        {
            EXPECT_EQ(message, shown[0].message);
            EXPECT_EQ(c.type == JSDIALOGTYPE_CONFIRM, shown[0].isAlert);
        }
    }
}

// Files are offered to the drag-taking bridges, which decide; an HTML fragment is the page's own; a
// link is refused unless a bridge takes it.
TEST_F(BrowserClientTest, DragsAreOfferedToTheBridges)
{
    startFramework();
    createClientWithApp();
    struct Case
    {
        const char* name;
        std::function<void(CefDragData&)> fill;
        bool bridgeAccepts;
        bool refused;
        int kindSeen; // -1: the bridges are not asked
    };
    const Case cases[] = {
        {"files taken",
         [](CefDragData& d) {
             d.AddFile("/Users/u/r\xC3\xA9sum\xC3\xA9.pdf", "r");
             d.AddFile("/tmp/b", "b");
         },
         true, false, bremmel::DragData::Files},
        {"files not taken", [](CefDragData& d) { d.AddFile("/tmp/a", "a"); }, false, true, bremmel::DragData::Files},
        {"fragment", [](CefDragData& d) { d.SetFragmentHtml("<b>x</b>"); }, false, false, -1},
        {"link not taken", [](CefDragData& d) { d.SetLinkURL("https://x.test/"); }, false, true,
         bremmel::DragData::Other},
        {"link taken", [](CefDragData& d) { d.SetLinkURL("https://x.test/"); }, true, false, bremmel::DragData::Other},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_record->drags.clear();
        m_record->acceptDrags = c.bridgeAccepts;
        CefRefPtr<CefDragData> data = CefDragData::Create();
        c.fill(*data);
        EXPECT_EQ(c.refused, m_client->OnDragEnter(mainBrowser(), data, DRAG_OPERATION_COPY));
        if (c.kindSeen < 0)
        {
            EXPECT_TRUE(m_record->drags.empty());
            continue;
        }
        ASSERT_EQ(1u, m_record->drags.size());
        EXPECT_EQ(c.kindSeen, m_record->drags[0].kind);
        if (c.kindSeen == bremmel::DragData::Files)
        {
            const auto& files = Poco::RefAnyCast<bremmel::FileData>(m_record->drags[0].data);
            std::vector<CefString> names;
            data->GetFileNames(names);
            ASSERT_EQ(names.size(), files.paths.size());
            for (std::size_t i = 0; i < names.size(); ++i)
                EXPECT_EQ(names[i].ToString(), files.paths[i].toString());
        }
        else
            EXPECT_TRUE(m_record->drags[0].data.empty());
    }
    EXPECT_TRUE(logHas("[Information] Html fragment is being dragged, allow JS code tofully process this operation"));
    EXPECT_TRUE(logHas("[Information] Drag data type: 1"));

    // Without any bridge that takes drags every drag of files is refused.
    bremmel::CQueryHandlersRegistry::getInstance()->unregisterAll();
    CefRefPtr<CefDragData> files = CefDragData::Create();
    files->AddFile("/tmp/a", "a");
    EXPECT_TRUE(m_client->OnDragEnter(mainBrowser(), files, DRAG_OPERATION_COPY));

    // A bridge that answers its drag interface with a value of another type refuses the drag.
    struct WrongTypeBridge : public RecordingBridge
    {
        using RecordingBridge::RecordingBridge;
        Poco::Any GetFeatureIface(bremmel::FeatureInterfaceId) override { return 42; }
    };
    m_record->acceptDrags = true;
    bremmel::CQueryHandlersRegistry::getInstance()->registerHandler("a_IPC", new WrongTypeBridge(m_record));
    bremmel::CQueryHandlersRegistry::getInstance()->registerHandler("b_IPC", new RecordingBridge(m_record));
    EXPECT_TRUE(m_client->OnDragEnter(mainBrowser(), files, DRAG_OPERATION_COPY));
    EXPECT_TRUE(
        logHas("[Error] OnDragEnter: Exception: Bad cast exception: RefAnyCast: Failed to convert between Any types"));
}

TEST_F(BrowserClientTest, ContextMenuHasNoViewSource)
{
    startFramework();
    createClientWithApp();
    CefRefPtr<CefMenuModel> model = CefMenuModel::CreateMenuModel(nullptr);
    const std::size_t before = model->GetCount();
    ASSERT_GE(model->GetIndexOf(MENU_ID_VIEW_SOURCE), 0);
    m_client->OnBeforeContextMenu(mainBrowser(), mainFrame(), CefContextMenuParams::Create(1, 2, appUrl()), model);
    EXPECT_EQ(-1, model->GetIndexOf(MENU_ID_VIEW_SOURCE));
    EXPECT_EQ(before - 1, model->GetCount());
    EXPECT_GE(model->GetIndexOf(MENU_ID_RELOAD), 0);
}

// A proxy asking for realm R: the dialog (the keychain's saved password first) answers the first
// request and hands the transfer library the same credentials; the next request for R is answered
// from memory; the one after it asks again. Requests come on a framework thread.
TEST_F(BrowserClientTest, ProxyCredentialsForOneRealm)
{
    startFramework();
    createClientWithApp();
    keychain::Item item;
    item.attributes.hasServer = true;
    item.attributes.server = "proxy.test";
    item.attributes.hasAccount = true;
    item.attributes.account = "ann";
    item.password = "pr0xy-s3cret";
    keychain::addItem(item);

    const int id = mainBrowser()->GetIdentifier();
    const std::int64_t frame = mainFrame()->GetIdentifier();
    auto request = [&](const std::string& realm) {
        auto outcome = std::make_shared<AuthOutcome>();
        EXPECT_TRUE(CefPostTask(TID_IO, [=] {
            cef_shim::BrowserProcess::instance().authRequired(id, frame, true, "proxy.test", 3128, realm, "basic",
                                                              outcome->answer());
        }));
        EXPECT_TRUE(pumpUntil([&] { return outcome->done(); }));
        return outcome;
    };

    auto first = request("R");
    ASSERT_TRUE(first->done());
    EXPECT_TRUE(*first->provided);
    EXPECT_EQ("ann", first->user);
    EXPECT_EQ("pr0xy-s3cret", first->password);
    EXPECT_EQ(1, keychain::passwordReads());
    bm_transfers::ProxyConfig library;
    bm_transfers::CBmTransfersGlobalConfig::getInstance()->getProxyConfig(library);
    EXPECT_EQ("ann", library.userName);
    EXPECT_EQ("pr0xy-s3cret", library.password);

    auto second = request("R");
    EXPECT_TRUE(*second->provided);
    EXPECT_EQ("ann", second->user);
    EXPECT_EQ(1, keychain::passwordReads());
    EXPECT_TRUE(logHas("[Information] CEF requests proxy credentials, but we have saved credentials for that realm"));

    auto third = request("R");
    EXPECT_TRUE(*third->provided);
    EXPECT_EQ(2, keychain::passwordReads());

    // Another realm goes to the dialog too; with nothing found the request gets no credentials.
    keychain::reset();
    auto other = request("Other");
    EXPECT_FALSE(*other->provided);
    EXPECT_TRUE(logHas("[Error] Failed to obtain proxy credentials!"));

    EXPECT_TRUE(logHas("[Information] Received request from CEF for credentials, proxy: 1"));
    EXPECT_EQ(std::string::npos, appLog().find("pr0xy-s3cret"));
}

// A proxy dialog that ends without credentials keeps the saved ones as the dialog left them and sends
// nothing to the transfer library; the next request asks again.
TEST_F(BrowserClientTest, FailedProxyDialogSendsNothingToTheTransferLibrary)
{
    startFramework();
    createClientWithApp();
    struct ScriptedDialog : public bremmel::IProxyAuth
    {
        explicit ScriptedDialog(std::atomic<int>& calls) : m_calls(calls) {}
        bool getCredentialsWithUi(const void* window, const std::string&, const std::string&, std::string& user,
                                  std::string& password) override
        {
            ++m_calls;
            EXPECT_NE(nullptr, window);
            user = "typed";
            password = "half";
            return false;
        }
        std::atomic<int>& m_calls;
    };
    std::atomic<int> calls{0};
    m_client->setProxyAuthFactory([&calls] { return new ScriptedDialog(calls); });

    for (int round = 1; round <= 2; ++round)
    {
        AuthOutcome outcome;
        // On the UI thread the dialog runs at once.
        EXPECT_TRUE(m_client->GetAuthCredentials(mainBrowser(), mainFrame(), true, "proxy.test", 8080, "R", "basic",
                                                 new TestAuthCallback(outcome.answer())));
        EXPECT_TRUE(outcome.done());
        EXPECT_FALSE(*outcome.provided);
        EXPECT_EQ(round, calls.load());
    }
    bm_transfers::ProxyConfig library;
    bm_transfers::CBmTransfersGlobalConfig::getInstance()->getProxyConfig(library);
    EXPECT_EQ("", library.userName);
    EXPECT_EQ("", library.password);
}

// A server, not a proxy, that asks for credentials gets none.
TEST_F(BrowserClientTest, ServerAuthenticationIsRefused)
{
    startFramework();
    createClientWithApp();
    keychain::Item item;
    item.attributes.hasServer = true;
    item.attributes.server = "app.test";
    item.attributes.hasAccount = true;
    item.attributes.account = "ann";
    item.password = "pw";
    keychain::addItem(item);
    AuthOutcome outcome;
    cef_shim::BrowserProcess::instance().authRequired(mainBrowser()->GetIdentifier(), mainFrame()->GetIdentifier(),
                                                      false, "app.test", 443, "site", "basic", outcome.answer());
    ASSERT_TRUE(outcome.done());
    EXPECT_FALSE(*outcome.provided);
    EXPECT_EQ(0, keychain::passwordReads());
    EXPECT_TRUE(logHas("[Information] Received request from CEF for credentials, proxy: 0"));
    EXPECT_TRUE(logHas("[Warning] CEF reports that authentication is required, though it's not proxy "
                       "authentication, skipping..."));
}
