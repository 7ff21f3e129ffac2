#pragma once
// A value that one writer at a time replaces whole and any thread reads without a lock: the
// window's read of a job's fields while a worker publishes new ones. std::atomic_load and
// std::atomic_exchange on a shared_ptr take one of a pool of 16 mutexes that the standard library
// shares between every shared_ptr in the program: a worker pre-empted while it held one made the
// window sleep on it.
//
// The published value is an immutable node with a count of references, behind an atomic
// pointer. A reader marks the node it is about to count (a hazard pointer, one per thread) and
// counts it only while it is still the one published; the thread that lets go of the node's last
// reference deletes it unless a reader has it marked, and otherwise leaves it on a list that the
// next such thread looks at again. No reader ever waits, and no reader sees a deleted node.
//
// Threads: read and let go of references on any thread; publish with the writers serialised by
// the caller (a job's lock).
#include <atomic>
#include <memory>
#include <utility>

namespace published_value_detail
{
/** What a node must have for the reclamation, whatever the value. */
struct NodeBase
{
    virtual ~NodeBase() = default;
    std::atomic<long> references { 1 };
    NodeBase* nextRetired = nullptr;
};

/** Marks `node` as being counted by this thread (null: none); the mark is this thread's own. */
void markAsRead (const NodeBase* node) noexcept;
/** Lets go of one reference; the last deletes the node once no thread has it marked. */
void release (NodeBase* node) noexcept;
} // namespace published_value_detail

template <typename Value>
class PublishedValue
{
    struct Node final : published_value_detail::NodeBase
    {
        explicit Node (Value&& v)
            : value (std::move (v))
        {}
        const Value value;
    };

public:
    /** A counted reference to one published value; empty before the first publication. */
    class Ref
    {
    public:
        Ref() noexcept = default;
        Ref (const Ref& other) noexcept
            : node (other.node)
        {
            if (node != nullptr)
                node->references.fetch_add (1);
        }
        Ref (Ref&& other) noexcept
            : node (std::exchange (other.node, nullptr))
        {}
        Ref& operator= (Ref other) noexcept
        {
            std::swap (node, other.node);
            return *this;
        }
        ~Ref()
        {
            if (node != nullptr)
                published_value_detail::release (node);
        }

        const Value* get() const noexcept { return node != nullptr ? &node->value : nullptr; }
        const Value* operator->() const noexcept { return get(); }
        const Value& operator*() const noexcept { return node->value; }
        explicit operator bool() const noexcept { return node != nullptr; }

    private:
        friend class PublishedValue;
        explicit Ref (Node* counted) noexcept
            : node (counted)
        {}
        Node* node = nullptr;
    };

    PublishedValue() = default;
    ~PublishedValue()
    {
        if (auto* n = current.exchange (nullptr))
            published_value_detail::release (n);
    }
    PublishedValue (const PublishedValue&) = delete;
    PublishedValue& operator= (const PublishedValue&) = delete;

    /** The value published last, counted: takes no lock and never waits for a writer. */
    Ref load() const noexcept
    {
        for (auto* n = current.load(); n != nullptr;)
        {
            // Marked first, then confirmed still published: a node let go of after the
            // confirmation is not deleted while the mark stands.
            published_value_detail::markAsRead (n);
            if (auto* again = current.load(); again != n)
            {
                n = again;
                continue;
            }
            // Its count reaches 0 only after it was replaced: then read the newer one.
            long count = n->references.load();
            bool counted = false;
            while (count > 0 && ! counted)
                counted = n->references.compare_exchange_weak (count, count + 1);
            published_value_detail::markAsRead (nullptr);
            if (counted)
                return Ref (n);
            n = current.load();
        }
        return {};
    }

    /** Puts `value` in place of the one published; returns that one, to be let go of where
        the caller chooses (after its lock). Writers are serialised by the caller. */
    Ref publish (Value value)
    {
        auto* fresh = new Node (std::move (value));
        return Ref (current.exchange (fresh));
    }

private:
    std::atomic<Node*> current { nullptr };
};
