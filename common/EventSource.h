#pragma once

#include "common/IEventListener.h"

#include <set>

namespace Korvane
{
// Synchronous publish-subscribe: Notify calls every listener on the calling
// thread, in ascending pointer order. Not thread-safe; listeners must not
// subscribe or unsubscribe while the source is notifying.
template <typename T>
class EventSource
{
public:
    virtual ~EventSource() = default;

    void AddListener(IEventListener<T>* listener) { listeners.insert(listener); }
    void RemoveListener(IEventListener<T>* listener) { listeners.erase(listener); }

    void Notify(const T& event)
    {
        for (IEventListener<T>* listener : listeners)
            if (listener)
                listener->OnEvent(event);
    }

private:
    std::set<IEventListener<T>*> listeners;
};
}
