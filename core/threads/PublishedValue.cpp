#include "core/threads/PublishedValue.h"

namespace published_value_detail
{
namespace
{
/** One thread's mark. Records are made once per thread that reads and never freed: a thread
    that ends gives its record up for the next. */
struct Hazard
{
    std::atomic<const NodeBase*> node { nullptr };
    std::atomic<bool> taken { false };
    Hazard* next = nullptr;
};

std::atomic<Hazard*> hazards { nullptr };
// Nodes let go of while a reader had them marked, deleted at a later release.
std::atomic<NodeBase*> retired { nullptr };

Hazard& takeHazard()
{
    for (auto* h = hazards.load(); h != nullptr; h = h->next)
    {
        bool expected = false;
        if (! h->taken.load() && h->taken.compare_exchange_strong (expected, true))
            return *h;
    }
    auto* h = new Hazard();
    h->taken = true;
    h->next = hazards.load();
    while (! hazards.compare_exchange_weak (h->next, h))
    {
    }
    return *h;
}

struct ThreadHazard
{
    Hazard& hazard = takeHazard();
    ~ThreadHazard()
    {
        hazard.node.store (nullptr);
        hazard.taken.store (false);
    }
};

Hazard& threadHazard()
{
    thread_local ThreadHazard mine;
    return mine.hazard;
}

bool isMarked (const NodeBase* node) noexcept
{
    for (auto* h = hazards.load(); h != nullptr; h = h->next)
        if (h->node.load() == node)
            return true;
    return false;
}

void pushRetired (NodeBase* node) noexcept
{
    node->nextRetired = retired.load();
    while (! retired.compare_exchange_weak (node->nextRetired, node))
    {
    }
}
} // namespace

void markAsRead (const NodeBase* node) noexcept
{
    threadHazard().node.store (node);
}

void release (NodeBase* node) noexcept
{
    if (node->references.fetch_sub (1) != 1)
        return;

    // The earlier ones first: whatever a reader had marked then may be free by now.
    for (auto* n = retired.exchange (nullptr); n != nullptr;)
    {
        auto* next = n->nextRetired;
        if (isMarked (n))
            pushRetired (n);
        else
            delete n;
        n = next;
    }
    if (isMarked (node))
        pushRetired (node);
    else
        delete node;
}
} // namespace published_value_detail
