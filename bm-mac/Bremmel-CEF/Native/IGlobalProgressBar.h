#pragma once

#include <cstdint>
#include <map>

namespace bremmel
{

class INativeUiDataHolder;

// A progress bar over the application's icon, filled in the colour of its state. Main thread only.
class IGlobalProgressBar
{
public:
    // Any other value is accepted too and fills with its own colour entry.
    enum State : std::int32_t
    {
        Normal = 1,
        Error = 2,
        Pause = 3
    };

    // The bar's look; a default Style is the look a new bar has.
    struct Style
    {
        struct Color
        {
            std::uint8_t r = 0;
            std::uint8_t g = 0;
            std::uint8_t b = 0;
        };

        struct Frame
        {
            // The frame's line width in points; 0 draws no frame.
            std::uint8_t lineWidthPx = 2;
            // Rounded ends.
            bool bRounded = true;
            Color color{128, 128, 128};
        };

        Frame frame;
        std::map<State, Color> stateColors{{Normal, {0, 191, 255}}, {Error, {255, 0, 0}}, {Pause, {255, 255, 0}}};
    };

    virtual ~IGlobalProgressBar() = default;

    // A new, hidden bar owned by the caller. The owner is not used on macOS.
    static IGlobalProgressBar* create(INativeUiDataHolder* owner);
    // Whether setStyle changes the look here.
    static bool isStylingSupported();

    // Shows or hides the bar; does not redraw.
    virtual void setVisible(bool visible) = 0;
    // Does not redraw.
    virtual void setState(State state) = 0;
    // Sets the progress (100 is full) and redraws.
    virtual void setPercentCompleted(unsigned int percent) = 0;
    virtual const Style& getStyle() = 0;
    // Does not redraw.
    virtual void setStyle(const Style& style) = 0;
};

} // namespace bremmel
