#include "bm-mac/Bremmel-CEF/Shell/DeferredActionsQueue.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using bremmel::DeferredActionsQueue;
using Action = DeferredActionsQueue::Action;

namespace
{

Poco::SharedPtr<Action> navigate(const std::string& url)
{
    return new Action(Action::Navigate, url);
}

} // namespace

// Navigations asked for before the page is ready run in the order they were asked for; one that
// still cannot run goes to the back and the queue ends empty once each has run.
TEST(DeferredActionsQueue, RunsInOrderAndTakesBackWhatCannotRunYet)
{
    DeferredActionsQueue queue;
    EXPECT_TRUE(queue.empty());
    queue.addAction(navigate("https://app.test/a"));
    queue.addAction(navigate("https://app.test/b"));
    queue.addAction(navigate("https://app.test/c"));

    std::vector<std::string> ran;
    bool deferredOnce = false;
    while (!queue.empty())
    {
        Poco::SharedPtr<Action> action = queue.popAction();
        ASSERT_EQ(Action::Navigate, action->getType());
        const std::string url = Poco::AnyCast<std::string>(action->getData());
        if (url == "https://app.test/b" && !deferredOnce)
        {
            deferredOnce = true;
            queue.addAction(action);
            continue;
        }
        ran.push_back(url);
    }
    EXPECT_EQ((std::vector<std::string>{"https://app.test/a", "https://app.test/c", "https://app.test/b"}), ran);
    // Popping an empty queue answers nothing rather than reading past its end.
    EXPECT_TRUE(queue.popAction().isNull());
}

TEST(DeferredActionsQueue, ActionKeepsItsOwnCopyOfTheData)
{
    std::string url = "https://app.test/a";
    Action action(Action::Navigate, url);
    url = "changed";
    EXPECT_EQ("https://app.test/a", Poco::AnyCast<std::string>(action.getData()));
    // Data of another type is refused when read as an address.
    Action wrong(Action::Navigate, 42);
    EXPECT_THROW(Poco::AnyCast<std::string>(wrong.getData()), Poco::BadCastException);
}
