/*
 * Drives the progress bar on the Dock tile and checks the drawing operations that the simulated
 * tile recorded. The tests set visibility, state or style first and then call setPercentCompleted,
 * which redraws the tile; showing the bar or changing its state draws nothing by itself. The
 * fixture's helpers pick the bar's own operations out of the last drawing and reduce them to a
 * visible width or a colour. The expected sizes follow from a bar of 128 x 15 points, less its
 * inset and its frame.
 */
#include "bm-mac/Bremmel-CEF/Native/IGlobalProgressBar.h"

#include "NativeUiTest.h"

#include "shims/macos/View.h"

#include <memory>

namespace
{

using bremmel::IGlobalProgressBar;
using macos_shim::DrawOp;
using macos_shim::Rect;

// The tile is 128 points wide and the bar 15 high: the outer rectangle is inset by 1, and the
// default frame of 2 leaves an inner rectangle of 122 x 9 at (3, 3).
const Rect kOuter{1, 1, 126, 13};
const Rect kInner{3, 3, 122, 9};

class CGlobalProgressBarMacTest : public bremmel_test::NativeUiTest
{
protected:
    macos_shim::DockTile& tile() { return macos_shim::Application::shared().dockTile(); }

    // What the bar view drew in the tile's last drawing, of one kind.
    std::vector<DrawOp> barOps(DrawOp::Kind kind)
    {
        std::vector<DrawOp> ops;
        const std::shared_ptr<macos_shim::View>& content = tile().contentView();
        if (!content || content->subviews().empty())
            return ops;
        for (const DrawOp& op : tile().lastDrawing().ops)
        {
            // The icon and the bar draw into one list, so the operations are told apart by the
            // view that made them. The bar is the content's first subview.
            if (op.view == content->subviews()[0].get() && op.kind == kind)
                ops.push_back(op);
        }
        return ops;
    }

    // The width of the fill that shows, 0 when nothing was filled.
    double visibleFill()
    {
        double width = 0;
        // Sums the visible parts, not the rectangles asked for, so a fill cut off by the clip
        // counts only as far as it shows.
        for (const DrawOp& op : barOps(DrawOp::Kind::Fill))
            width += op.visibleRect().width;
        return width;
    }

    // Takes the last fill, as it is painted over earlier ones. Without any fill it returns
    // components of -1, which equal none of the expected colours, so the comparison fails.
    macos_shim::Color fillColor()
    {
        const std::vector<DrawOp> fills = barOps(DrawOp::Kind::Fill);
        return fills.empty() ? macos_shim::Color{-1, -1, -1, -1} : fills.back().color;
    }

    std::unique_ptr<IGlobalProgressBar> m_bar{IGlobalProgressBar::create(nullptr)};
};

// The divisor is 256, not 255, so a full channel is 255 / 256 = 0.99609375 and not 1. The colours
// are compared exactly, so the expected ones need the same divisor.
macos_shim::Color over256(double r, double g, double b)
{
    return macos_shim::Color{r / 256, g / 256, b / 256, 1};
}

TEST_F(CGlobalProgressBarMacTest, StartsHiddenAndWhenShownDrawsTheIconWithTheBarAlongTheBottom)
{
    EXPECT_TRUE(IGlobalProgressBar::isStylingSupported());
    EXPECT_EQ(tile().contentView(), nullptr);
    m_bar->setVisible(true);
    // Showing the bar only installs the content view; the first drawing comes with
    // setPercentCompleted below.
    EXPECT_EQ(tile().displayCount(), 0U);
    const auto content = std::dynamic_pointer_cast<macos_shim::ImageView>(tile().contentView());
    ASSERT_TRUE(content);
    ASSERT_TRUE(content->image());
    EXPECT_EQ(content->image(), macos_shim::Application::shared().applicationIconImage());
    ASSERT_EQ(content->subviews().size(), 1U);
    const auto bar = std::dynamic_pointer_cast<macos_shim::ProgressIndicator>(content->subviews()[0]);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->frame(), (Rect{0, 0, 128, 15}));
    EXPECT_FALSE(bar->isIndeterminate());
    EXPECT_EQ(bar->style(), macos_shim::ProgressIndicator::Style::Bar);

    m_bar->setPercentCompleted(0);
    const std::vector<DrawOp>& ops = tile().lastDrawing().ops;
    ASSERT_FALSE(ops.empty());
    // The icon has to come first, or it would cover the bar.
    EXPECT_EQ(ops[0].kind, DrawOp::Kind::Image);
    EXPECT_EQ(ops[0].view, content.get());
}

TEST_F(CGlobalProgressBarMacTest, DefaultStyleDrawsAGreyRoundedFrameAndClipsToTheRoundedInside)
{
    m_bar->setVisible(true);
    m_bar->setPercentCompleted(0);
    const std::vector<DrawOp> strokes = barOps(DrawOp::Kind::Stroke);
    ASSERT_EQ(strokes.size(), 1U);
    EXPECT_EQ(strokes[0].rect, kOuter);
    EXPECT_TRUE(strokes[0].rounded);
    // Half the height of the outer rectangle, 13 / 2, makes the ends full half circles. The clip's
    // 4.5 is likewise half of the inner height of 9.
    EXPECT_EQ(strokes[0].xRadius, 6.5);
    EXPECT_EQ(strokes[0].yRadius, 6.5);
    EXPECT_EQ(strokes[0].lineWidth, 2);
    EXPECT_EQ(strokes[0].color, over256(128, 128, 128));
    const std::vector<DrawOp> clips = barOps(DrawOp::Kind::Clip);
    ASSERT_EQ(clips.size(), 1U);
    EXPECT_EQ(clips[0].rect, kInner);
    EXPECT_TRUE(clips[0].rounded);
    EXPECT_EQ(clips[0].yRadius, 4.5);
    // 0 % shows only the frame.
    EXPECT_EQ(visibleFill(), 0);
}

TEST_F(CGlobalProgressBarMacTest, FillWidthFollowsThePercentAndStopsAtTheInside)
{
    // The width is the percent of 122, rounded down: 33 gives 40.26 and so 40, 99 gives 120.78 and
    // so 120. Values above 100 count as 100. The largest one exceeds a signed 32-bit integer, and
    // its product with 122 an unsigned one, so it must be capped before any such arithmetic.
    const struct
    {
        unsigned percent;
        double width;
    } cases[] = {{0, 0}, {1, 1}, {33, 40}, {50, 61}, {99, 120}, {100, 122}, {101, 122}, {250, 122}, {4000000000U, 122}};
    m_bar->setVisible(true);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.percent);
        m_bar->setPercentCompleted(c.percent);
        EXPECT_EQ(visibleFill(), c.width);
        // Nothing is filled beyond the inside, clip or not.
        for (const DrawOp& fill : barOps(DrawOp::Kind::Fill))
        {
            EXPECT_EQ(fill.rect.x, kInner.x);
            EXPECT_LE(fill.rect.width, kInner.width);
            EXPECT_EQ(fill.rect.height, kInner.height);
        }
    }
}

TEST_F(CGlobalProgressBarMacTest, StateChoosesTheFillColourFromTheNextRedraw)
{
    const struct
    {
        IGlobalProgressBar::State state;
        macos_shim::Color color;
    } cases[] = {
        {IGlobalProgressBar::Error, over256(255, 0, 0)},
        {IGlobalProgressBar::Pause, over256(255, 255, 0)},
        {IGlobalProgressBar::Normal, over256(0, 191, 255)},
    };
    m_bar->setVisible(true);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.state);
        const unsigned displays = tile().displayCount();
        m_bar->setState(c.state);
        EXPECT_EQ(tile().displayCount(), displays);
        // The percent is the same in each round, so the tile must be redrawn even when the value
        // has not changed; otherwise the new colour would not show.
        m_bar->setPercentCompleted(40);
        EXPECT_EQ(fillColor(), c.color);
    }
}

TEST_F(CGlobalProgressBarMacTest, StateWithoutColourFillsBlackAndGainsABlackEntry)
{
    m_bar->setVisible(true);
    m_bar->setState(static_cast<IGlobalProgressBar::State>(0));
    m_bar->setPercentCompleted(50);
    EXPECT_EQ(fillColor(), over256(0, 0, 0));
    EXPECT_EQ(visibleFill(), 61);
    const auto& colors = m_bar->getStyle().stateColors;
    // Drawing with a state that has no colour inserts a zeroed entry into the bar's own style,
    // next to the three default ones. The style read back is then no longer the one that was set.
    ASSERT_EQ(colors.size(), 4U);
    const auto added = colors.find(static_cast<IGlobalProgressBar::State>(0));
    ASSERT_NE(added, colors.end());
    EXPECT_EQ(added->second.r + added->second.g + added->second.b, 0);
}

TEST_F(CGlobalProgressBarMacTest, StyleWithoutColoursFillsEveryStateBlack)
{
    IGlobalProgressBar::Style style;
    style.stateColors.clear();
    m_bar->setVisible(true);
    m_bar->setStyle(style);
    EXPECT_TRUE(m_bar->getStyle().stateColors.empty());
    for (const auto state : {IGlobalProgressBar::Normal, IGlobalProgressBar::Error})
    {
        m_bar->setState(state);
        m_bar->setPercentCompleted(20);
        EXPECT_EQ(fillColor(), over256(0, 0, 0));
        EXPECT_EQ(visibleFill(), 24);
    }
    // One entry for each state drawn, Normal and Error; setting the style alone added none.
    EXPECT_EQ(m_bar->getStyle().stateColors.size(), 2U);
}

// The frame's width and shape come from the style: no width draws no line at all (not a hairline)
// and fills the whole outer rectangle; a frame too wide for the bar leaves nothing to fill.
TEST_F(CGlobalProgressBarMacTest, FrameStyleShapesTheFrameAndTheInside)
{
    struct Case
    {
        std::uint8_t width;
        bool rounded;
        bool stroked;
        Rect clip;
        double fillAt50;
    };
    // The outer rectangle of 126 x 13 loses the frame's width on every side. A width of 3 leaves
    // 120 x 7 at (4, 4), and half of that is 60. A width of 7 would take 14 of the 13 points of
    // height, so nothing is left. The empty rectangles in the last two rows are not compared.
    const Case cases[] = {
        {0, true, false, kOuter, 63},
        {0, false, false, kOuter, 63},
        {1, false, true, Rect{2, 2, 124, 11}, 62},
        {3, true, true, Rect{4, 4, 120, 7}, 60},
        {7, true, true, Rect{}, 0},
        {255, false, true, Rect{}, 0},
    };
    m_bar->setVisible(true);
    for (const Case& c : cases)
    {
        // Without the cast the 8-bit width would be printed as a character.
        SCOPED_TRACE(static_cast<int>(c.width));
        SCOPED_TRACE(c.rounded);
        IGlobalProgressBar::Style style;
        style.frame.lineWidthPx = c.width;
        style.frame.bRounded = c.rounded;
        style.frame.color = {10, 20, 30};
        m_bar->setStyle(style);
        m_bar->setPercentCompleted(50);

        const std::vector<DrawOp> strokes = barOps(DrawOp::Kind::Stroke);
        ASSERT_EQ(strokes.size(), c.stroked ? 1U : 0U);
        if (c.stroked)
        {
            EXPECT_EQ(strokes[0].lineWidth, c.width);
            EXPECT_EQ(strokes[0].rounded, c.rounded);
            EXPECT_EQ(strokes[0].color, over256(10, 20, 30));
        }
        const std::vector<DrawOp> clips = barOps(DrawOp::Kind::Clip);
        // With no inside left, the test leaves open whether a clip is set and asks only that
        // nothing is filled.
        if (c.fillAt50 > 0)
        {
            ASSERT_EQ(clips.size(), 1U);
            EXPECT_EQ(clips[0].rect, c.clip);
            EXPECT_EQ(clips[0].rounded, c.rounded);
        }
        EXPECT_EQ(visibleFill(), c.fillAt50);
    }
}

TEST_F(CGlobalProgressBarMacTest, HiddenBarKeepsItsValueForWhenItShowsAgain)
{
    m_bar->setVisible(true);
    m_bar->setPercentCompleted(10);
    m_bar->setVisible(false);
    m_bar->setPercentCompleted(40);
    EXPECT_TRUE(tile().lastDrawing().plainIcon);

    m_bar->setVisible(true);
    const unsigned displays = tile().displayCount();
    // The tile is redrawn directly, without a new percent, so the 40 set while hidden must have
    // been kept: 40 * 122 / 100 = 48.8, cut to 48.
    tile().display();
    EXPECT_EQ(tile().displayCount(), displays + 1);
    EXPECT_FALSE(tile().lastDrawing().plainIcon);
    EXPECT_EQ(visibleFill(), 48);
}

} // namespace
