#pragma once

#include <atomic>
#include <mutex>

// Base of every process-wide singleton. The instance is created on first use by
// whichever thread asks first; creation and destruction are serialised per type.
template <typename T>
class CSingleton
{
public:
    virtual ~CSingleton() = default;

    static T* Instance()
    {
        T* existing = instance.load(std::memory_order_acquire);
        if (existing)
            return existing;
        std::lock_guard<std::mutex> lock(mutex);
        existing = instance.load(std::memory_order_relaxed);
        if (!existing)
        {
            existing = new T();
            instance.store(existing, std::memory_order_release);
        }
        return existing;
    }

    static void Destroy()
    {
        std::lock_guard<std::mutex> lock(mutex);
        T* existing = instance.exchange(nullptr, std::memory_order_acq_rel);
        delete existing;
    }

    static bool Exists() { return instance.load(std::memory_order_acquire) != nullptr; }

protected:
    CSingleton() = default;

private:
    static inline std::atomic<T*> instance{nullptr};
    static inline std::mutex mutex;
};
