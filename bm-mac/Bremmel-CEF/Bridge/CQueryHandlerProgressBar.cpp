/*
 * Turns JSON queries from the page into calls on a borrowed progress bar. The constructor binds
 * method names to member functions; the bar itself arrives later through setProgressBar, so each
 * method copes with having none. Parameters are type-checked before use, and a required one that
 * is absent or of the wrong type ends the query with an exception. setStyle passes a copy of the
 * bar's style through applyFrame, applyStateColors and applyColor, then hands it back whole.
 */
#include "bm-mac/Bremmel-CEF/Bridge/CQueryHandlerProgressBar.h"

#include "bm-mac/Bremmel-CEF/App/AppLog.h"
#include "bm-mac/Bremmel-CEF/Bridge/CInvalidJsonBridgeParam.h"

#include <json/json.h>

#include <cstdint>
#include <stdexcept>

namespace bremmel
{

namespace
{

using Color = IGlobalProgressBar::Style::Color;

// A member of the request's parameters; parameters that are no object have none.
Json::Value member(const Json::Value& object, const char* name)
{
    // JsonCpp's get by name accepts only an object or null, so the test keeps an array, number or
    // text from raising its error. The null returned instead then fails the caller's type check
    // like a missing member.
    return object.isObject() ? object.get(name, Json::Value()) : Json::Value();
}

std::uint8_t lowByte(std::uint64_t value)
{
    return static_cast<std::uint8_t>(value & 0xFF);
}

// {"r", "g", "b"}: each an unsigned integer, kept in 8 bits.
void colorObjectToBm(const Json::Value& object, Color& color)
{
    // Pairs each JSON key with the Color field it fills, so one loop checks and stores all three
    // components.
    const struct
    {
        const char* name;
        std::uint8_t Color::*component;
    } components[] = {{"r", &Color::r}, {"g", &Color::g}, {"b", &Color::b}};
    for (const auto& component : components)
    {
        const Json::Value value = member(object, component.name);
        // A missing, negative or fractional component throws here after earlier ones may already
        // be written to color; callers must therefore pass a colour they can discard.
        if (!value.isUInt())
            throw CInvalidJsonBridgeParam("colorObjectToBm", component.name);
        // Only the low byte is kept, without clamping: 255 stays 255, while 300 becomes 44.
        color.*component.component = lowByte(value.asUInt());
    }
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Two hexadecimal digits, nothing else: no sign, blank or partial number is taken.
std::uint8_t hexPair(const std::string& text, std::size_t position)
{
    // The caller must ensure that position + 1 lies inside the text; colorStringToBm does so by
    // its length test, its last pair being characters 5 and 6.
    const int high = hexDigit(text[position]);
    const int low = hexDigit(text[position + 1]);
    if (high < 0 || low < 0)
        throw std::invalid_argument("Color string specified is not hexadecimal");
    // The first digit is the high one: "A5" gives 10 * 16 + 5 = 165, and "FF" gives 255, the most
    // two digits can reach.
    return static_cast<std::uint8_t>(high * 16 + low);
}

// "#RRGGBB"; a text of another shape leaves the colour as it is.
void colorStringToBm(const std::string& text, Color& color)
{
    if (text.size() != 7)
    {
        BM_APP_LOG_WARNING("Color string specified doesn't have length of 7");
        return;
    }
    if (text[0] != '#')
    {
        BM_APP_LOG_WARNING("Color string specified doesn't start with #");
        return;
    }
    // All three pairs are parsed before color is assigned, so a bad digit in the last pair throws
    // with the colour still unchanged.
    const std::uint8_t r = hexPair(text, 1);
    const std::uint8_t g = hexPair(text, 3);
    const std::uint8_t b = hexPair(text, 5);
    color = Color{r, g, b};
}

// An object, an integer 0xRRGGBB (higher bits ignored) or a text; any other value changes nothing.
void applyColor(const Json::Value& value, Color& color)
{
    if (value.isObject())
        colorObjectToBm(value, color);
    else if (value.isUInt64() || value.isInt64())
    {
        // A negative integer is no UInt64 and takes the signed branch, where the cast wraps it
        // modulo 2^64: -1 has every bit set and so gives 255, 255, 255.
        const std::uint64_t rgb = value.isUInt64() ? value.asUInt64() : static_cast<std::uint64_t>(value.asInt64());
        // Red sits in bits 16 to 23, green in 8 to 15, blue in 0 to 7: 0x1A2B3C gives 26, 43 and
        // 60.
        color = Color{lowByte(rgb >> 16), lowByte(rgb >> 8), lowByte(rgb)};
    }
    else if (value.isString())
        colorStringToBm(value.asString(), color);
}

void applyFrame(const Json::Value& frame, IGlobalProgressBar::Style::Frame& style)
{
    // The frame must be an object, which setStyle checks. Unlike the required parameters of the
    // other methods, a missing or mistyped width or corner flag is skipped and the current value
    // stays.
    const Json::Value lineWidth = member(frame, "lineWidthPx");
    if (lineWidth.isUInt())
        style.lineWidthPx = lowByte(lineWidth.asUInt());
    const Json::Value rounded = member(frame, "rounded");
    if (rounded.isBool())
        style.bRounded = rounded.asBool();
    if (frame.isMember("color"))
        applyColor(frame["color"], style.color);
}

void applyStateColors(const Json::Value& stateColors, IGlobalProgressBar::Style& style)
{
    for (const std::string& name : stateColors.getMemberNames())
    {
        // An unknown state name yields 0 and is passed over, so it neither fails the request nor
        // adds an entry to stateColors.
        const IGlobalProgressBar::State state = CQueryHandlerProgressBar::jsStateToPb(name);
        if (state == 0)
            continue;
        // A state without a colour of its own starts from black.
        applyColor(stateColors[name], style.stateColors[state]);
    }
}

} // namespace

CQueryHandlerProgressBar::CQueryHandlerProgressBar() : CQueryHandlerProgressBar(&IGlobalProgressBar::isStylingSupported)
{}

CQueryHandlerProgressBar::CQueryHandlerProgressBar(bool (*stylingSupported)()) : m_stylingSupported(stylingSupported)
{
    // The casts are needed because a pointer to a member of this class doesn't convert implicitly
    // to one of its base. The text is the method name the page must send.
    addMethodHandler("setVisible", static_cast<MethodHandler>(&CQueryHandlerProgressBar::setVisible));
    addMethodHandler("setState", static_cast<MethodHandler>(&CQueryHandlerProgressBar::setState));
    addMethodHandler("setProgress", static_cast<MethodHandler>(&CQueryHandlerProgressBar::setProgress));
    addMethodHandler("setStyle", static_cast<MethodHandler>(&CQueryHandlerProgressBar::setStyle));
}

CQueryHandlerProgressBar::~CQueryHandlerProgressBar() = default;

Poco::Any CQueryHandlerProgressBar::GetFeatureIface(FeatureInterfaceId id)
{
    // The cast comes before the wrapping because Poco::Any remembers the exact pointer type: a
    // reader asking for IProgressBarBridge* would not find a CQueryHandlerProgressBar*.
    if (id == FEATURE_PROGRESS_BAR_BRIDGE)
        return Poco::Any(static_cast<IProgressBarBridge*>(this));
    return CQueryHandlerBase::GetFeatureIface(id);
}

void CQueryHandlerProgressBar::setProgressBar(IGlobalProgressBar* progressBar)
{
    m_progressBar = progressBar;
}

// The match is exact and case-sensitive, so "Normal" gives 0. setState treats 0 as an error,
// applyStateColors as an entry to skip; a new state must not take that value.
IGlobalProgressBar::State CQueryHandlerProgressBar::jsStateToPb(const std::string& name)
{
    if (name == "normal")
        return IGlobalProgressBar::Normal;
    if (name == "error")
        return IGlobalProgressBar::Error;
    if (name == "pause")
        return IGlobalProgressBar::Pause;
    return static_cast<IGlobalProgressBar::State>(0);
}

Json::Value CQueryHandlerProgressBar::setVisible(const Json::Value& parameters)
{
    const Json::Value visible = member(parameters, "visible");
    // The parameter is judged before the bar is looked at, so a malformed request fails even while
    // there is no bar.
    if (!visible.isBool())
        throw CInvalidJsonBridgeParam("setVisible", "visible");
    if (m_progressBar)
        m_progressBar->setVisible(visible.asBool());
    return Json::Value();
}

Json::Value CQueryHandlerProgressBar::setState(const Json::Value& parameters)
{
    const Json::Value name = member(parameters, "state");
    // A missing member, a value that is no text and an unknown name all end up as 0 and share the
    // one exception below.
    const IGlobalProgressBar::State state =
        name.isString() ? jsStateToPb(name.asString()) : static_cast<IGlobalProgressBar::State>(0);
    if (state == 0)
        throw CInvalidJsonBridgeParam("setState", "state");
    if (m_progressBar)
        m_progressBar->setState(state);
    return Json::Value();
}

Json::Value CQueryHandlerProgressBar::setProgress(const Json::Value& parameters)
{
    const Json::Value percent = member(parameters, "percentTransferred");
    if (!percent.isUInt())
        throw CInvalidJsonBridgeParam("setProgress", "percentTransferred");
    if (m_progressBar)
        m_progressBar->setPercentCompleted(percent.asUInt());
    return Json::Value();
}

Json::Value CQueryHandlerProgressBar::setStyle(const Json::Value& parameters)
{
    // Here the bar is tested first, since its current style is the starting point; without one the
    // parameters are not examined.
    if (!m_progressBar)
    {
        BM_APP_LOG_WARNING("setStyle"
                           << ": Progress bar is not set!");
        return Json::Value();
    }
    // The pointer is tested before the call because the second constructor accepts null, which
    // counts as styling not supported.
    if (!m_stylingSupported || !m_stylingSupported())
    {
        BM_APP_LOG_INFO("setStyle"
                        << ": Progress bar styling is not supported by the platform!");
        return Json::Value();
    }
    // Every change goes to a copy first: a request that fails part-way leaves the bar's style alone.
    IGlobalProgressBar::Style style = m_progressBar->getStyle();
    const Json::Value frame = member(parameters, "frame");
    if (frame.isObject())
        applyFrame(frame, style.frame);
    const Json::Value stateColors = member(parameters, "stateColors");
    if (stateColors.isObject())
        applyStateColors(stateColors, style);
    // Reached only when nothing above threw, so the bar receives the frame and the state colours
    // together.
    m_progressBar->setStyle(style);
    return Json::Value();
}

} // namespace bremmel
