// Slices of long work on the message thread each get a round of the loop of their own, so the
// window's input is handled between any two; a message re-posted from its own handler does not
// (JUCE drains the queue whole), which is what the slices used before.
#include "core/threads/NextTurn.h"
#include "tests/support/TurnCost.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

namespace
{
/** Runs rounds of the loop until nothing is ready; the slices that ran in each. */
template <typename Counter>
std::vector<int> slicesPerRound (Counter& ran)
{
    std::vector<int> perRound;
    for (int before = ran; juce::dispatchNextMessageOnSystemQueue (true); before = ran)
        perRound.push_back (ran - before);
    return perRound;
}

struct Reposting : juce::AsyncUpdater
{
    int ran = 0, left = 0;
    void handleAsyncUpdate() override
    {
        ++ran;
        if (--left > 0)
            triggerAsyncUpdate();
    }
};
} // namespace

TEST (NextTurn, EachSliceRunsInARoundOfItsOwn)
{
    int ran = 0, left = 10;
    std::unique_ptr<NextTurn> turn;
    turn = std::make_unique<NextTurn> ([&] {
        ++ran;
        if (--left > 0)
            turn->ask();
    });
    turn->ask();
    turn->ask(); // asked twice before it ran: one slice
    const auto rounds = slicesPerRound (ran);
    EXPECT_EQ (ran, 10);
    EXPECT_EQ (std::count (rounds.begin(), rounds.end(), 1), 10);
    EXPECT_EQ (*std::max_element (rounds.begin(), rounds.end()), 1);

    // What the slices did before: all ten in one round.
    Reposting posted;
    posted.left = 10;
    posted.triggerAsyncUpdate();
    const auto postedRounds = slicesPerRound (posted.ran);
    EXPECT_EQ (posted.ran, 10);
    EXPECT_EQ (*std::max_element (postedRounds.begin(), postedRounds.end()), 10);
}

TEST (NextTurn, ASliceCancelledOrDeletedEarlierInItsRoundNeverRuns)
{
    bool secondRan = false, thirdRan = false;
    std::unique_ptr<NextTurn> second, third;
    // Made first, so the loop calls it first in a round (sources are called in the order of
    // their descriptors): it deletes the second and cancels the third, both ready in that round.
    NextTurn first ([&] {
        second.reset();
        third->cancel();
    });
    second = std::make_unique<NextTurn> ([&] { secondRan = true; });
    third = std::make_unique<NextTurn> ([&] { thirdRan = true; });
    first.ask();
    second->ask();
    third->ask();
    int ran = 0;
    slicesPerRound (ran);
    EXPECT_EQ (second, nullptr);
    EXPECT_FALSE (secondRan);
    EXPECT_FALSE (thirdRan);

    third->ask(); // asked again after the cancel: it runs
    slicesPerRound (ran);
    EXPECT_TRUE (thirdRan);
}
