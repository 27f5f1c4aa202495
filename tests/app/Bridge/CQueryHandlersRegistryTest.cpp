/*
 * Exercises the singleton registry of query handlers and the init step that fills it. Handlers
 * that count their own destruction show when the registry lets one go: on replacement, on
 * unregisterAll, or later if an outside shared pointer still holds it. Entries would outlive a
 * test, so the fixture clears them after each one. The last test covers turning JSON into text and
 * back, and needs no registry.
 */
#include "bm-mac/Bremmel-CEF/Bridge/CQueryHandlersRegistry.h"
#include "bm-mac/Bremmel-CEF/Bridge/CQueryHandlerBase.h"
#include "bm-mac/Bremmel-CEF/Bridge/HandlersInit.h"
#include "bm-mac/Bremmel-CEF/Bridge/json_helper.h"

#include <json/json.h>

#include <gtest/gtest.h>

using bremmel::CQueryHandlerBase;
using bremmel::CQueryHandlersRegistry;

namespace
{

class CountedHandler : public CQueryHandlerBase
{
public:
    explicit CountedHandler(int& destroyed) : m_destroyed(destroyed) {}
    ~CountedHandler() override { ++m_destroyed; }

private:
    // Refers to a local of the test body. TearDown runs after that local is gone, so a test has to
    // release its handlers before it returns.
    int& m_destroyed;
};

class RegistryTest : public ::testing::Test
{
protected:
    void TearDown() override { registry->unregisterAll(); }
    CQueryHandlersRegistry* registry = CQueryHandlersRegistry::getInstance();
};

} // namespace

TEST_F(RegistryTest, SecondRegistrationReplacesAndReleasesTheFirst)
{
    int destroyed = 0;
    CountedHandler* first = new CountedHandler(destroyed);
    CountedHandler* second = new CountedHandler(destroyed);
    registry->registerHandler("a", first);
    registry->registerHandler("a", second);
    // Taking over the name dropped the last reference to the first handler, so one destructor has
    // run.
    EXPECT_EQ(1, destroyed);
    ASSERT_EQ(1u, registry->getHandlers().size());
    EXPECT_EQ(second, registry->getHandlers()["a"].get());

    // Held by someone else, a handler outlives the registry's entry.
    Poco::SharedPtr<bremmel::IQueryHandler> held = registry->getQueryHandlerSafePtr(second);
    // Looked up by raw pointer, yet sharing ownership with the entry: the count stays at 1 when
    // the registry is emptied and reaches 2 at the reset.
    EXPECT_EQ(second, held.get());
    registry->unregisterAll();
    EXPECT_TRUE(registry->getHandlers().empty());
    EXPECT_EQ(1, destroyed);
    held.reset();
    EXPECT_EQ(2, destroyed);
}

TEST_F(RegistryTest, OneHandlerUnderTwoNamesIsOwnedOnce)
{
    int destroyed = 0;
    CountedHandler* handler = new CountedHandler(destroyed);
    registry->registerHandler("a", handler);
    registry->registerHandler("b", handler);
    // Replaces an entry by the same handler, which must not be destroyed in between. All entries
    // made from this raw pointer have to share one reference count, or it would be deleted twice.
    registry->registerHandler("b", handler);
    registry->registerHandler("c", nullptr);
    EXPECT_EQ(0, destroyed);
    EXPECT_TRUE(registry->getHandlers()["c"].isNull());
    EXPECT_TRUE(registry->getQueryHandlerSafePtr(nullptr).isNull());
    // Only the name a lets go here; b still owns the handler.
    registry->registerHandler("a", nullptr);
    EXPECT_EQ(0, destroyed);
    registry->unregisterAll();
    EXPECT_EQ(1, destroyed);
}

TEST_F(RegistryTest, InitRegistersEveryBridgeWithHandlersOnlyInTheBrowserProcess)
{
    // Compared as a sequence with the names gathered by iterating the registry, so this list has
    // to stay in alphabetical order.
    const std::vector<std::string> expected = {"addressBookSearchManagerBridge_IPC",
                                               "dockProgressBarBridge_IPC",
                                               "downloadManagerBridge_IPC",
                                               "eventNotificationBridge_IPC",
                                               "fileHandleChooserBridge_IPC",
                                               "nativeAppBridge_IPC",
                                               "uploadManagerBridge_IPC"};

    bremmel::HandlersInit::init(false);
    std::vector<std::string> names;
    for (auto& entry : registry->getHandlers())
    {
        names.push_back(entry.first);
        EXPECT_TRUE(entry.second.isNull()) << entry.first;
    }
    EXPECT_EQ(expected, names);

    bremmel::HandlersInit::init(true);
    std::map<std::string, bremmel::IQueryHandler*> first;
    for (auto& entry : registry->getHandlers())
    {
        ASSERT_FALSE(entry.second.isNull()) << entry.first;
        first[entry.first] = entry.second.get();
    }
    // A second init replaces every handler.
    Poco::SharedPtr<bremmel::IQueryHandler> kept = registry->getHandlers()["nativeAppBridge_IPC"];
    // The old handler is still held by kept, so its address cannot be reused and the inequality
    // below really tells two objects apart.
    bremmel::HandlersInit::init(true);
    EXPECT_EQ(expected.size(), registry->getHandlers().size());
    EXPECT_NE(kept.get(), registry->getHandlers()["nativeAppBridge_IPC"].get());
    EXPECT_TRUE(registry->getHandlers()["nativeAppBridge_IPC"]
                    ->GetFeatureIface(bremmel::FEATURE_APP_LIFECYCLE_EVENTS_HANDLER)
                    .empty());
}

TEST(json_helper, WritesOneLineAndReadsWithoutComments)
{
    Json::Value value;
    value["b"] = 1;
    value["a"] = "x\ny";
    // Keys come out sorted, a before b, and the line break inside the string is escaped; the one
    // real line break ends the text.
    EXPECT_EQ("{\"a\":\"x\\ny\",\"b\":1}\n", bremmel::json_helper::json_to_string(value));

    Json::Value read;
    EXPECT_TRUE(bremmel::json_helper::string_to_json("// saved\n{\"w\": 3}", read));
    EXPECT_EQ(3, read["w"].asInt());
    EXPECT_FALSE(bremmel::json_helper::string_to_json("{\"w\": ", read));
}
