#pragma once

#include "bm-mac/Bremmel-CEF/Native/IGlobalProgressBar.h"

#include <atomic>
#include <string>
#include <vector>

namespace bremmel_test
{

// A dock bar that writes down each call as one line ("visible 1", "state 2", "percent 40", "style",
// "getStyle") and keeps the style it is given. Its callers are expected to serialise their calls;
// two calls that overlap are counted.
class FakeProgressBar : public bremmel::IGlobalProgressBar
{
public:
    std::vector<std::string> calls;
    Style style;
    std::atomic<int> overlaps{0};

    void setVisible(bool visible) override { record("visible " + std::to_string(visible ? 1 : 0)); }
    void setState(State state) override { record("state " + std::to_string(static_cast<int>(state))); }
    void setPercentCompleted(unsigned int percent) override { record("percent " + std::to_string(percent)); }
    const Style& getStyle() override
    {
        record("getStyle");
        return style;
    }
    void setStyle(const Style& newStyle) override
    {
        record("style");
        style = newStyle;
    }

    // The calls that change the bar, without the style reads.
    std::vector<std::string> changes() const
    {
        std::vector<std::string> result;
        for (const std::string& call : calls)
            if (call != "getStyle")
                result.push_back(call);
        return result;
    }

private:
    void record(std::string call)
    {
        if (m_inside.fetch_add(1) != 0)
            ++overlaps;
        calls.push_back(std::move(call));
        m_inside.fetch_sub(1);
    }

    std::atomic<int> m_inside{0};
};

} // namespace bremmel_test
