/*
 * Sends page queries through two message routers that share one browser and checks what reaches
 * the handler and what comes back to the page. The fixture starts the framework with bridgeA and
 * bridgeB, creates a browser-side router for both names and gives EchoHandler to the first router
 * alone, so a bridgeB query finds no handler. Queries and answers travel as messages, so a test
 * sends through PageDriver, pumps the message loop until a record or an answer appears, and then
 * compares. The handler keeps the last held callback, which lets a test answer late, repeatedly,
 * from another thread or after a cancellation.
 */
#include "tests/support/CefTestSupport.h"

#include "shims/cef/CefTask.h"

#include <thread>

using cef_shim::InProcessEngine;
using cef_shim::PageDriver;
using cef_test::CefTest;
using cef_test::pumpUntil;
using cef_test::RecordingClient;
using cef_test::RouterApp;
using cef_test::RouterClient;

namespace
{

// Answers "echo:<text>" with <text>, keeps "hold:" queries open, declines everything else.
class EchoHandler : public CefMessageRouterBrowserSide::Handler
{
public:
    std::vector<std::string> seen;
    std::vector<std::int64_t> cancelled;
    CefRefPtr<CefMessageRouterBrowserSide::Callback> held;
    std::string frameUrl;

    // Returning true takes the query and leaves its answer to the callback; returning false
    // declines it, and with no other handler the page gets the cancellation failure. The prefix
    // tests use rfind with position 0, which matches at the start of the text and nowhere else.
    bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, std::int64_t queryId,
                 const CefString& request, bool persistent,
                 CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) override
    {
        const std::string text = request.ToString();
        seen.push_back(text);
        frameUrl = frame->GetURL().ToString();
        if (text.rfind("echo:", 0) == 0)
        {
            // The prefix is five characters long, so "echo:ok" answers "ok" and a bare "echo:"
            // answers an empty text.
            callback->Success(text.substr(5));
            return true;
        }
        if (text.rfind("hold:", 0) == 0)
        {
            // There is room for one callback: a second "hold:" query replaces the first, so tests
            // clear this field before they wait for the next one.
            held = callback;
            return true;
        }
        // Takes the query but keeps no reference to the callback. Once the last reference is gone
        // nobody can answer, and the page is told the query was cancelled.
        if (text == "drop")
            return true;
        return false;
    }
    void OnQueryCanceled(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, std::int64_t queryId) override
    {
        cancelled.push_back(queryId);
    }
};

class RouterTest : public CefTest
{
protected:
    void SetUp() override
    {
        app = new RouterApp({"bridgeA", "bridgeB"});
        ASSERT_TRUE(initialize(app.get()));
        client = new RouterClient();
        for (const char* name : {"bridgeA", "bridgeB"})
        {
            CefMessageRouterConfig config;
            config.js_query_function = name;
            client->routers.push_back(CefMessageRouterBrowserSide::Create(config));
        }
        // The router gets a plain pointer to a fixture member, so the handler has to be removed
        // before the fixture goes away.
        client->routers[0]->AddHandler(&handler, false);
        browser = openBrowser(client, "https://app.test/");
        ASSERT_TRUE(browser);
        page.reset(new PageDriver(browser->GetMainFrame()));
    }
    void TearDown() override
    {
        // The page driver, the held callback and the browser reference are let go before the base
        // class tears down, so that none of them outlives the framework. Removing the handler from
        // both routers is simpler than remembering which one has it.
        page.reset();
        handler.held = nullptr;
        for (auto& router : client->routers)
            router->RemoveHandler(&handler);
        browser = nullptr;
        CefTest::TearDown();
    }

    CefRefPtr<RouterApp> app;
    CefRefPtr<RouterClient> client;
    EchoHandler handler;
    CefRefPtr<CefBrowser> browser;
    std::unique_ptr<PageDriver> page;
};

// The ASSERT leaves this helper and not the calling test, so a missing answer is recorded as a
// failure and the caller goes on to its next query.
void expectCancelled(const std::optional<PageDriver::Answer>& answer)
{
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->success);
    EXPECT_EQ(-1, answer->errorCode);
    EXPECT_EQ("The query has been canceled", answer->errorMessage);
}

} // namespace

TEST_F(RouterTest, PageQueryReachesTheHandlerAndItsAnswerComesBack)
{
    EXPECT_TRUE(page->hasFunction("bridgeA"));
    EXPECT_TRUE(page->hasFunction("bridgeB"));
    EXPECT_TRUE(page->hasFunction("cefQueryCancel"));

    // The two escaped bytes are one accented letter in UTF-8. Together with the line break they
    // show that text beyond plain ASCII crosses both ways unchanged.
    const int id = page->query("bridgeA", "echo:h\xC3\xA9llo\n");
    ASSERT_GT(id, 0);
    EXPECT_TRUE(handler.seen.empty()); // carried by a message, not called inline
    const std::optional<PageDriver::Answer> answer = page->waitForAnswer(id);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->success);
    EXPECT_EQ("h\xC3\xA9llo\n", answer->response);
    EXPECT_EQ("https://app.test/", handler.frameUrl);
    // One more turn of the loop gives a duplicate answer the chance to arrive before the count is
    // checked.
    CefDoMessageLoopWork();
    EXPECT_EQ(1u, page->answers(id).size());
    EXPECT_EQ(0, client->routers[0]->GetPendingCount(nullptr, nullptr));
}

TEST_F(RouterTest, QueriesNoHandlerKeepsEndInTheCancellationFailure)
{
    // Declined by the handler; a router without handlers; a handler that takes the query and lets its
    // callback go unanswered.
    expectCancelled(page->waitForAnswer(page->query("bridgeA", "unknown")));
    expectCancelled(page->waitForAnswer(page->query("bridgeB", "echo:x")));
    expectCancelled(page->waitForAnswer(page->query("bridgeA", "drop")));
    // The router still answers afterwards.
    const std::optional<PageDriver::Answer> next = page->waitForAnswer(page->query("bridgeA", "echo:ok"));
    ASSERT_TRUE(next);
    EXPECT_EQ("ok", next->response);
}

TEST_F(RouterTest, AnswerFromAnotherThreadArrivesOnce)
{
    const int id = page->query("bridgeA", "hold:1");
    ASSERT_TRUE(pumpUntil([&] { return handler.held != nullptr; }));
    CefRefPtr<CefMessageRouterBrowserSide::Callback> callback = handler.held;
    // From here the local variable and the worker's copy own the callback, so clearing the field
    // does not end the query.
    handler.held = nullptr;
    std::thread worker([callback] {
        callback->Success("first");
        callback->Success("second");
        callback->Failure(5, "late");
    });
    worker.join();
    callback = nullptr;
    ASSERT_TRUE(page->waitForAnswer(id));
    // The wait above stops at the first answer. These extra turns would deliver "second" or the
    // late failure if the first Success had not already finished the query.
    CefDoMessageLoopWork();
    CefDoMessageLoopWork();
    ASSERT_EQ(1u, page->answers(id).size());
    EXPECT_EQ("first", page->answers(id)[0].response);
}

TEST_F(RouterTest, PersistentQueryTakesManyAnswersUntilFailure)
{
    const int id = page->query("bridgeA", "hold:p", true);
    ASSERT_TRUE(pumpUntil([&] { return handler.held != nullptr; }));
    handler.held->Success("1");
    handler.held->Success("2");
    handler.held->Failure(7, "done");
    handler.held->Success("3");
    // Three answers are expected from four calls: "1", "2" and the failure with code 7. The
    // failure ends the persistent query, so "3" is dropped.
    ASSERT_TRUE(pumpUntil([&] { return page->answers(id).size() == 3; }));
    CefDoMessageLoopWork();
    const std::vector<PageDriver::Answer> answers = page->answers(id);
    ASSERT_EQ(3u, answers.size());
    EXPECT_EQ("2", answers[1].response);
    EXPECT_EQ(7, answers[2].errorCode);
    EXPECT_EQ("done", answers[2].errorMessage);
}

TEST_F(RouterTest, PageCancelAndNavigationCancelTakenQueries)
{
    // The shared cancel function finds a query of either router: here the first router's, while
    // the window's function was set last by the second.
    const int id = page->query("bridgeA", "hold:1");
    ASSERT_TRUE(pumpUntil([&] { return handler.held != nullptr; }));
    EXPECT_TRUE(page->cancel("cefQueryCancel", id));
    // The first cancel already removed the query on the page side, so the same id is unknown now.
    // The handler hears of it later, by message, which is why the next line pumps.
    EXPECT_FALSE(page->cancel("cefQueryCancel", id));
    ASSERT_TRUE(pumpUntil([&] { return handler.cancelled.size() == 1; }));
    handler.held->Success("too late");
    // Without this the next wait would be satisfied at once by the old callback, before the second
    // query had arrived.
    handler.held = nullptr;

    const int second = page->query("bridgeA", "hold:2");
    ASSERT_TRUE(pumpUntil([&] { return handler.held != nullptr; }));
    browser->GetMainFrame()->LoadURL("https://app.test/next");
    ASSERT_TRUE(pumpUntil([&] { return handler.cancelled.size() == 2; }));
    ASSERT_TRUE(pumpUntil([&] { return client->saw("loadend https://app.test/next 200"); }));
    EXPECT_EQ(0, client->routers[0]->GetPendingCount(browser, nullptr));
    handler.held->Success("for a document that is gone");
    CefDoMessageLoopWork();
    CefDoMessageLoopWork();
    // A cancelled query gets no answer; the new document has functions of its own.
    EXPECT_TRUE(page->answers(id).empty());
    EXPECT_TRUE(page->answers(second).empty());
    EXPECT_TRUE(page->hasFunction("bridgeA"));
}

TEST_F(RouterTest, ClosingTheBrowserCancelsItsQueries)
{
    page->query("bridgeA", "hold:1");
    ASSERT_TRUE(pumpUntil([&] { return handler.held != nullptr; }));
    // The count can be narrowed by browser and handler; null for both, as further down, counts
    // everything pending in this router.
    EXPECT_EQ(1, client->routers[0]->GetPendingCount(browser, &handler));
    browser->GetHost()->CloseBrowser(true);
    ASSERT_TRUE(pumpUntil([&] { return client->saw("beforeclose"); }));
    EXPECT_EQ(1u, handler.cancelled.size());
    EXPECT_EQ(0, client->routers[0]->GetPendingCount(nullptr, nullptr));
    EXPECT_FALSE(page->hasFunction("bridgeA"));
}

TEST(CefMessageRouter, RefusesUnusableFunctionNames)
{
    CefMessageRouterConfig config;
    EXPECT_TRUE(CefMessageRouterBrowserSide::Create(config));
    config.js_query_function = "";
    EXPECT_FALSE(CefMessageRouterBrowserSide::Create(config));
    EXPECT_FALSE(CefMessageRouterRendererSide::Create(config));
    // This is also the default name of the cancel function, and one name cannot serve both on the
    // page's window.
    config.js_query_function = "cefQueryCancel";
    EXPECT_FALSE(CefMessageRouterRendererSide::Create(config));
}
