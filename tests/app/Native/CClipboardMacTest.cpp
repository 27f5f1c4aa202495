/*
 * Puts text through IClipboard and reads it back directly from the simulated pasteboard, so a put
 * that merely reports success does not pass.
 */
#include "bm-mac/Bremmel-CEF/Native/IClipboard.h"
#include "shims/macos/Pasteboard.h"

#include <gtest/gtest.h>

#include <memory>

using namespace bremmel;

namespace
{

std::string clipboardText()
{
    // A read that leaves the string untouched shows up as this marker and cannot pass for an empty
    // text.
    std::string text = "<none>";
    macos_shim::Pasteboard::create("com.apple.pasteboard.clipboard")
        ->copyItemFlavorData(1, "public.utf8-plain-text", text);
    return text;
}

} // namespace

TEST(CClipboardMacTest, EachPutReplacesTheClipboardsTextAnEmptyOneToo)
{
    std::unique_ptr<IClipboard> clipboard(IClipboard::create());
    EXPECT_TRUE(clipboard->putPlainText("https://bremmel.test/b/abc Grüße"));
    EXPECT_EQ(clipboardText(), "https://bremmel.test/b/abc Grüße");
    EXPECT_TRUE(clipboard->putPlainText("second"));
    EXPECT_EQ(clipboardText(), "second");
    EXPECT_TRUE(clipboard->putPlainText(""));
    EXPECT_EQ(clipboardText(), "");
    EXPECT_EQ(macos_shim::Pasteboard::create("com.apple.pasteboard.clipboard")->itemCount(), 1u);
}

TEST(CClipboardMacTest, WithoutAPasteboardNothingIsPut)
{
    std::unique_ptr<IClipboard> working(IClipboard::create());
    ASSERT_TRUE(working->putPlainText("before"));
    macos_shim::setPasteboardCreateFails(true);
    std::unique_ptr<IClipboard> clipboard(IClipboard::create());
    // Creation fails only while the second clipboard is built. The put below must fail because of
    // what happened then, and clipboardText() needs a working pasteboard again.
    macos_shim::setPasteboardCreateFails(false);
    EXPECT_FALSE(clipboard->putPlainText("lost"));
    EXPECT_EQ(clipboardText(), "before");
}
