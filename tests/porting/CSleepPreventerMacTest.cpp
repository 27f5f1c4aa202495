/*
 * Walks one sleep preventer through a scripted sequence of starts, stops and injected failures,
 * comparing its answers and its reported state with the assertions the power shim actually holds.
 * The steps share the preventer, so each row starts from the state the previous one left and their
 * order matters.
 */
#include "Porting/ISleepPreventer.h"
#include "shims/macos/PowerManagement.h"

#include <gtest/gtest.h>

#include <memory>

using namespace bm_transfers;
namespace power = macos_shim::power;

TEST(CSleepPreventerMac, HoldsExactlyOneAssertionWhilePreventing)
{
    power::reset();
    enum Op
    {
        Start,
        Stop,
        FailCreate,
        FailRelease,
        Mend
    };
    struct Step
    {
        Op op;
        // Expected result of start or stop. Steps that only flip a shim switch make no such call
        // and keep the default of true.
        bool answer;
        bool preventing;
        std::size_t held;
    };
    // For example, the refused release leaves one assertion held and isPreventing() true, so the
    // Stop after the Mend still has something to release and brings the count back to 0.
    const Step steps[] = {
        {Stop, true, false, 0},                                 // nothing held
        {Start, true, true, 1},                                 //
        {Start, true, true, 1},                                 // a second start keeps the one assertion
        {Stop, true, false, 0},                                 //
        {FailCreate, true, false, 0}, {Start, false, false, 0}, // a refused assertion
        {Mend, true, false, 0},                                 //
        {Start, true, true, 1},                                 //
        {FailRelease, true, true, 1}, {Stop, false, true, 1},   // a refused release keeps the assertion
        {Mend, true, true, 1},                                  //
        {Stop, true, false, 0},                                 //
    };
    std::unique_ptr<ISleepPreventer> preventer(ISleepPreventer::create());
    int index = 0;
    for (const Step& step : steps)
    {
        bool answer = true;
        switch (step.op)
        {
        case Start:
            answer = preventer->startPreventing();
            break;
        case Stop:
            answer = preventer->stopPreventing();
            break;
        case FailCreate:
            power::failAssertionCreate(true);
            break;
        case FailRelease:
            power::failAssertionRelease(true);
            break;
        case Mend:
            power::failAssertionCreate(false);
            power::failAssertionRelease(false);
            break;
        }
        EXPECT_EQ(answer, step.answer) << "step " << index;
        EXPECT_EQ(preventer->isPreventing(), step.preventing) << "step " << index;
        const std::vector<power::Assertion> held = power::heldAssertions();
        // Fatal, unlike the checks above, because the rows after a wrong count would be judged
        // from the wrong state.
        ASSERT_EQ(held.size(), step.held) << "step " << index;
        if (!held.empty())
        {
            EXPECT_EQ(held[0].type, "PreventUserIdleSystemSleep");
            EXPECT_EQ(held[0].level, 255U);
            EXPECT_EQ(held[0].name, "Bremmel: Transfers are in progress");
        }
        ++index;
    }
    power::reset();
}
