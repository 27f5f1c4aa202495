/*
 * Pins the fixed answers of three small platform services: the illegal filename characters, a
 * crypto initializer that can be created and cycled, and a proxy configuration that reports none.
 */
#include "Porting/ICryptoInitializer.h"
#include "Porting/IProxyConfiguration.h"
#include "Porting/IllegalFilenameChars.h"

#include <gtest/gtest.h>

#include <memory>

TEST(SmallServices, FixedAnswers)
{
    EXPECT_EQ(bm_transfers::getIllegalFilenameChars(), ":");

    std::unique_ptr<bm_transfers::ICryptoInitializer> crypto(bm_transfers::ICryptoInitializer::create());
    ASSERT_TRUE(crypto);
    crypto->init();
    crypto->uninit();

    std::unique_ptr<porting::IProxyConfiguration> proxy(porting::IProxyConfiguration::create());
    ASSERT_TRUE(proxy);
    EXPECT_FALSE(proxy->isProxyConfigured());
    // Filled beforehand to show that the call clears old text.
    std::string text = "left over";
    proxy->getProxyString(text);
    EXPECT_EQ(text, "");
}
