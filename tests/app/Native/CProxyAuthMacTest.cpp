/*
 * Drives the proxy credential lookup against a scripted keychain and plays the user inside the
 * modal loop where a window is expected. An action posted with user() runs once a loop takes it,
 * so a test queues its clicks first and then calls ask(), which returns when the lookup or the
 * window has ended. The keychain items are state shared between tests, so the fixture clears them
 * before and after each one. The last test uses the dialog object directly, without a modal loop.
 */
#include "bm-mac/Bremmel-CEF/Native/CProxyAuthMac.h"
#include "bm-mac/Bremmel-CEF/Native/CProxyAuthDialog.h"

#include "NativeUiTest.h"

#include "shims/macos/InternetPasswords.h"
#include "shims/macos/TextField.h"
#include "shims/macos/Window.h"

#include <memory>
#include <stdexcept>

namespace
{

using bremmel::IProxyAuth;
using macos_shim::Application;
using macos_shim::FormWindow;
namespace keychain = macos_shim::internet_passwords;

const char* const kHost = "proxy.example.test";

// Both presence flags are set here, so a test that needs an item lacking its server or account
// clears the flag afterwards. With `readable` false the item still matches by host, but its
// password cannot be had, which is what brings up the window.
keychain::Item item(const std::string& server, const std::string& account, const std::string& password,
                    bool readable = true)
{
    keychain::Item i;
    i.attributes.hasServer = true;
    i.attributes.server = server;
    i.attributes.hasAccount = true;
    i.attributes.account = account;
    i.password = password;
    i.readable = readable;
    return i;
}

class CProxyAuthMacTest : public bremmel_test::NativeUiTest
{
protected:
    void SetUp() override
    {
        NativeUiTest::SetUp();
        // The base set-up does not reset the keychain, so items or a scripted failure from an
        // earlier test could otherwise be found here.
        keychain::reset();
    }

    void TearDown() override
    {
        keychain::reset();
        NativeUiTest::TearDown();
    }

    // The proxy window the modal loop runs for; throws when there is none.
    static FormWindow& proxyWindow()
    {
        macos_shim::Window* window = Application::shared().modalWindow();
        if (!window || window->nibName() != "ProxyAuthWindow")
            throw std::runtime_error("no proxy window");
        // The cast is not checked at run time; the nib name compared above is what justifies it.
        return static_cast<FormWindow&>(*window);
    }

    // Works only while the proxy window is modal, so it has to be called from an action posted
    // with user(). An unknown field throws instead of being skipped.
    static void type(const char* field, const std::string& text)
    {
        macos_shim::TextField* found = proxyWindow().textField(field);
        if (!found)
            throw std::runtime_error(std::string("no field ") + field);
        found->typeText(text);
    }

    static void click(const char* identifier)
    {
        macos_shim::Button* button = proxyWindow().button(identifier);
        if (!button)
            throw std::runtime_error(std::string("no button ") + identifier);
        button->performClick();
    }

    // Asks with the credentials the caller held before: "old-user" and "old-password".
    bool ask(std::string& user, std::string& password)
    {
        // Set anew on every call, so a test can tell arguments that were left alone from ones
        // overwritten with empty strings.
        user = "old-user";
        password = "old-password";
        return m_auth->getCredentialsWithUi(nullptr, "realm", kHost, user, password);
    }

    // Posts a look at whether a window is shown (closing it when it is), and after `call` lets the
    // look run even when no modal loop took it; answers whether a window was there.
    bool showsWindow(const std::function<void()>& call)
    {
        bool shown = false;
        user([&] {
            if (Application::shared().modalWindow())
            {
                shown = true;
                // Ends the modal loop, which would otherwise keep the call waiting until the time
                // limit set by the base fixture.
                click("cancelButton");
            }
        });
        call();
        // The posted action refers to the local `shown`, so it must have run before this function
        // returns.
        macos_shim::RunLoop::main()->runPending();
        return shown;
    }

    std::unique_ptr<IProxyAuth> m_auth{IProxyAuth::create()};
    std::string m_user;
    std::string m_password;
};

TEST_F(CProxyAuthMacTest, WithoutSavedPasswordsOrWithAFailingKeychainThereIsNothingAndNoWindow)
{
    // Starts as true so that the expected false has to come from the call.
    bool result = true;
    EXPECT_FALSE(showsWindow([&] { result = ask(m_user, m_password); }));
    EXPECT_FALSE(result);

    keychain::addItem(item(kHost, "ann", "secret"));
    // A readable match exists, so it is the failing query that decides the result here, not a lack
    // of items. No password may be read after it.
    keychain::scriptCopyMatchingFailure(keychain::kInteractionNotAllowed);
    EXPECT_FALSE(showsWindow([&] { result = ask(m_user, m_password); }));
    EXPECT_FALSE(result);
    EXPECT_EQ(m_user, "old-user");
    EXPECT_EQ(m_password, "old-password");
    EXPECT_EQ(keychain::passwordReads(), 0);
}

TEST_F(CProxyAuthMacTest, OnlyItemsOfExactlyTheHostCountAndTheLastReadableOneWins)
{
    keychain::Item noAccount = item(kHost, "", "x");
    noAccount.attributes.hasAccount = false;
    keychain::Item noServer = item("", "nobody", "x");
    noServer.attributes.hasServer = false;
    // The incomplete items come ahead of the usable ones and must be passed over without ending
    // the search.
    keychain::addItem(noAccount);
    keychain::addItem(noServer);
    // Two complete items match the host, first ann and then bob, and the later one supplies the
    // credentials. The item between them that differs only in letter case does not count.
    keychain::addItem(item(kHost, "ann", "first"));
    keychain::addItem(item("Proxy.Example.Test", "case", "wrong"));
    keychain::addItem(item("other.example.test", "other", "wrong"));
    keychain::addItem(item(kHost, "bob", "second"));

    bool result = false;
    EXPECT_FALSE(showsWindow([&] { result = ask(m_user, m_password); }));
    EXPECT_TRUE(result);
    EXPECT_EQ(m_user, "bob");
    EXPECT_EQ(m_password, "second");
}

TEST_F(CProxyAuthMacTest, NoMatchingItemLeavesTheCredentialsAsTheyWere)
{
    // One server differs only in case and the other merely begins with the host name, so a
    // case-insensitive or a prefix comparison would wrongly accept one of them.
    keychain::addItem(item("PROXY.EXAMPLE.TEST", "ann", "secret"));
    keychain::addItem(item("proxy.example.test.evil", "eve", "secret"));
    bool result = true;
    EXPECT_FALSE(showsWindow([&] { result = ask(m_user, m_password); }));
    EXPECT_FALSE(result);
    EXPECT_EQ(m_user, "old-user");
    EXPECT_EQ(m_password, "old-password");
}

TEST_F(CProxyAuthMacTest, APasswordKeepsItsExactBytes)
{
    // The explicit lengths keep the zero bytes: built from the bare literal, the first string
    // would end after "Zq7", with 3 bytes instead of 6. The empty password is a valid one too and
    // still counts as success.
    const std::string passwords[] = {std::string("Zq7\0ss", 6), std::string("secret\0", 7), std::string("\0", 1),
                                     "plain", ""};
    for (const std::string& stored : passwords)
    {
        keychain::reset();
        keychain::addItem(item(kHost, "ann", stored));
        EXPECT_TRUE(ask(m_user, m_password));
        EXPECT_EQ(m_user, "ann");
        EXPECT_EQ(m_password, stored) << "length " << stored.size();
    }
    // The password went nowhere into the application log.
    EXPECT_EQ(appLog().find("Zq7"), std::string::npos);
}

TEST_F(CProxyAuthMacTest, AnUnreadablePasswordAsksTheUserWhoseOkGivesTheTypedCredentials)
{
    keychain::addItem(item(kHost, "ann", "secret", false));
    std::string nib;
    bool centred = false;
    bool secure = false;
    // Holds four samples: false at opening, true after "carol", false once the name is emptied,
    // true after "dave". The password stays empty throughout, so OK depends on the user name
    // alone.
    std::vector<bool> okEnabled;
    user([&] {
        FormWindow& window = proxyWindow();
        nib = window.nibName();
        centred = window.isCentered();
        secure = window.textField("passwordText")->isSecure();
        macos_shim::Button* ok = window.button("okButton");
        okEnabled.push_back(ok->isEnabled());
        type("usernameText", "carol");
        okEnabled.push_back(ok->isEnabled());
        type("usernameText", "");
        okEnabled.push_back(ok->isEnabled());
        // A disabled OK does nothing.
        click("okButton");
        type("usernameText", "dave");
        okEnabled.push_back(ok->isEnabled());
        click("okButton");
    });
    EXPECT_TRUE(ask(m_user, m_password));
    EXPECT_EQ(lastModalResponse(), Application::kModalResponseStop);
    EXPECT_EQ(nib, "ProxyAuthWindow");
    EXPECT_TRUE(centred);
    EXPECT_TRUE(secure);
    EXPECT_EQ(okEnabled, (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(m_user, "dave");
    // ask() put "old-password" here, so the empty value shows that the untouched password field
    // was handed back.
    EXPECT_EQ(m_password, "");
}

TEST_F(CProxyAuthMacTest, CancelOrTheCloseButtonGivesNothingAndLeavesTheCredentials)
{
    // A readable item before the unreadable one: its credentials are not handed out either.
    keychain::addItem(item(kHost, "ann", "first"));
    keychain::addItem(item(kHost, "bob", "second", false));
    // Both endings type something first, so typed text that reached the caller in spite of the
    // cancellation would show.
    const std::function<void()> endings[] = {
        [] {
            type("usernameText", "carol");
            type("passwordText", "typed");
            click("cancelButton");
        },
        [] {
            type("usernameText", "carol");
            proxyWindow().performClose();
        },
    };
    for (const std::function<void()>& ending : endings)
    {
        bool visibleAfter = true;
        user([&] {
            // Taken before the ending, so that visibility can be read afterwards without looking
            // for a modal window again.
            FormWindow& window = proxyWindow();
            ending();
            visibleAfter = window.isVisible();
        });
        EXPECT_FALSE(ask(m_user, m_password));
        // This is the same response as after OK in the test above, so the code alone does not tell
        // a confirmed window from a cancelled one.
        EXPECT_EQ(lastModalResponse(), Application::kModalResponseStop);
        EXPECT_FALSE(visibleAfter);
        EXPECT_EQ(m_user, "old-user");
        EXPECT_EQ(m_password, "old-password");
    }
}

TEST_F(CProxyAuthMacTest, TheDialogHandsBackWhatItHolds)
{
    // A fresh dialog holds empty strings, and getCredentials() writes them over "x" and "y"
    // instead of leaving its arguments alone.
    bremmel::CProxyAuthDialog dialog;
    std::string user = "x";
    std::string password = "y";
    dialog.getCredentials(user, password);
    EXPECT_EQ(user, "");
    EXPECT_EQ(password, "");
    EXPECT_FALSE(dialog.isConfirmed());
    dialog.setCredentials("ann", "secret");
    dialog.getCredentials(user, password);
    EXPECT_EQ(user, "ann");
    EXPECT_EQ(password, "secret");
    EXPECT_EQ(dialog.GetWindowHandle(), nullptr);
}

} // namespace
