#pragma once
// A slice of long work in a turn of the message loop of its own. JUCE's Linux queue drains
// every posted message in one go, re-posted ones included, so slices that ask for their next
// turn by posting a message (an AsyncUpdater) run back to back, and the window's input waits
// for all of them. A NextTurn is asked for through a descriptor of the loop's own poll: each
// round of the loop (one poll, then every ready source: the window system, the message queue,
// this) runs its slice at most once, so input is handled between any two slices. One
// descriptor serves every NextTurn.
//
// Message thread: created, asked, cancelled and deleted there; the slice runs there. Deleting
// it (or cancel) means the slice never runs again, even in a round already begun.
#include <functional>
#include <memory>

class NextTurn
{
public:
    /** `slice` runs once in a later round after each ask (asks before it runs count once). */
    explicit NextTurn (std::function<void()> slice);
    ~NextTurn();

    /** The slice runs in a later round of the loop; it may ask again for the round after. */
    void ask();
    /** An ask not yet served is dropped. */
    void cancel();
    /** Asked and not yet run. */
    bool isAsked() const noexcept;

    /** What the loop's list of asked slices holds of each (NextTurn.cpp). */
    struct Source;

private:
    std::shared_ptr<Source> source;

    NextTurn (const NextTurn&) = delete;
    NextTurn& operator= (const NextTurn&) = delete;
};
