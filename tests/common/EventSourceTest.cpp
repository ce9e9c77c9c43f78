#include "common/EventSource.h"
#include "updatemanager/src/UpdateEvents.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

namespace
{
using Korvane::EventSource;
using Korvane::IEventListener;

struct Ping
{
    int value = 0;
};

// Records into a shared journal which listener was called with what.
class Recorder : public IEventListener<Ping>
{
public:
    struct Call
    {
        const Recorder* listener;
        const Ping* event;
    };

    void OnEvent(const Ping& event) override { journal->push_back({this, &event}); }

    std::vector<Call>* journal = nullptr;
};

class EventSourceTest : public ::testing::Test
{
protected:
    EventSourceTest()
    {
        for (Recorder& listener : listeners)
            listener.journal = &journal;
    }

    std::vector<const Recorder*> CalledListeners() const
    {
        std::vector<const Recorder*> called;
        for (const Recorder::Call& call : journal)
            called.push_back(call.listener);
        return called;
    }

    EventSource<Ping> source;
    Recorder listeners[3]; // ascending addresses
    std::vector<Recorder::Call> journal;
};

TEST_F(EventSourceTest, NotifyWithoutListenersDoesNothing)
{
    source.Notify(Ping{1});
    EXPECT_TRUE(journal.empty());
}

TEST_F(EventSourceTest, ListenersAreCalledInAddressOrderWithTheSameEvent)
{
    source.AddListener(&listeners[2]);
    source.AddListener(&listeners[0]);
    source.AddListener(&listeners[1]);
    const Ping ping{7};
    source.Notify(ping);
    EXPECT_EQ(CalledListeners(), (std::vector<const Recorder*>{&listeners[0], &listeners[1], &listeners[2]}));
    for (const Recorder::Call& call : journal)
        EXPECT_EQ(call.event, &ping);
}

TEST_F(EventSourceTest, DoubleAddCountsOnceAndOneRemoveUndoesIt)
{
    source.AddListener(&listeners[0]);
    source.AddListener(&listeners[0]);
    source.Notify(Ping{});
    EXPECT_EQ(CalledListeners(), (std::vector<const Recorder*>{&listeners[0]}));

    journal.clear();
    source.RemoveListener(&listeners[0]);
    source.Notify(Ping{});
    EXPECT_TRUE(journal.empty());
}

TEST_F(EventSourceTest, RemovingAStrangerChangesNothing)
{
    source.AddListener(&listeners[0]);
    source.AddListener(&listeners[2]);
    source.RemoveListener(&listeners[1]);
    source.AddListener(nullptr); // a null entry is skipped on notify
    source.Notify(Ping{});
    EXPECT_EQ(CalledListeners(), (std::vector<const Recorder*>{&listeners[0], &listeners[2]}));
}

TEST(EventSourceEventsTest, ProductListChangedCarriesNoData)
{
    using Korvane::UpdateManager::ProductListChangedEvent;
    static_assert(std::is_empty_v<ProductListChangedEvent>);

    struct Listener : IEventListener<ProductListChangedEvent>
    {
        void OnEvent(const ProductListChangedEvent&) override { ++calls; }
        int calls = 0;
    } listener;
    EventSource<ProductListChangedEvent> source;
    source.AddListener(&listener);
    source.Notify(ProductListChangedEvent{});
    EXPECT_EQ(listener.calls, 1);
}
}
