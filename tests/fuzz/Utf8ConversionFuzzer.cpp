// The UTF-8 and wide text conversions against iconv: valid UTF-8 converts to the same code points as
// iconv gives and back to the same bytes; anything else still gives complete, valid text; any wide
// text converts to valid UTF-8.

#include "shims/bmt-core/StringConvert.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <iconv.h>

using namespace bm_transfers::string_convert;

namespace
{

// The code points of text by iconv; false when iconv finds the text is no valid UTF-8.
bool iconvDecode(const std::string& text, std::u32string& out)
{
    static iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    bremmel_fuzz::require(cd != reinterpret_cast<iconv_t>(-1), "iconv converts UTF-8");
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string buffer(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* outPtr = &buffer[0];
    std::size_t outLeft = buffer.size();
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0)
        return false;
    const std::size_t bytes = buffer.size() - outLeft;
    out.resize(bytes / 4);
    std::memcpy(&out[0], buffer.data(), bytes);
    return true;
}

bool isScalar(std::uint32_t cp)
{
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

bool sameCodePoints(const std::wstring& wide, const std::u32string& points)
{
    if (wide.size() != points.size())
        return false;
    for (std::size_t i = 0; i < wide.size(); ++i)
    {
        if (static_cast<std::uint32_t>(wide[i]) != static_cast<std::uint32_t>(points[i]))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::wstring wide = L"stale";
    StringToWstring(text, wide);
    for (wchar_t ch : wide)
        bremmel_fuzz::require(isScalar(static_cast<std::uint32_t>(ch)), "UTF-8 decodes to scalar values only");
    std::string back = "stale";
    WStringToString(wide, back);
    std::u32string points;
    bremmel_fuzz::require(iconvDecode(back, points), "decoded text encodes to valid UTF-8");
    bremmel_fuzz::require(sameCodePoints(wide, points), "encoding gives back the decoded code points");

    std::u32string reference;
    if (iconvDecode(text, reference))
    {
        bremmel_fuzz::require(sameCodePoints(wide, reference), "valid UTF-8 decodes as iconv decodes it");
        bremmel_fuzz::require(back == text, "valid UTF-8 round-trips byte for byte");
    }
    else
    {
        bremmel_fuzz::require(wide.find(L'\uFFFD') != std::wstring::npos, "malformed UTF-8 is marked with U+FFFD");
    }

    // The input's bytes as wide text, any 32-bit values.
    std::wstring raw(size / sizeof(wchar_t), L'\0');
    if (!raw.empty())
        std::memcpy(&raw[0], data, raw.size() * sizeof(wchar_t));
    std::string encoded;
    WStringToString(raw, encoded);
    bremmel_fuzz::require(iconvDecode(encoded, points), "any wide text encodes to valid UTF-8");
    bremmel_fuzz::require(points.size() == raw.size(), "one code point per wide character");
    for (std::size_t i = 0; i < raw.size(); ++i)
    {
        const std::uint32_t cp = static_cast<std::uint32_t>(raw[i]);
        bremmel_fuzz::require(points[i] == (isScalar(cp) ? cp : 0xFFFDu), "scalar values kept, others U+FFFD");
    }
    return 0;
}
