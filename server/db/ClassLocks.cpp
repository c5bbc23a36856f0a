#include "server/db/ClassLocks.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>

#include "server/db/ConfigDB.h"

namespace Ravo {

namespace {

struct Entry {
    Platform::SharedLock* lock;
    char file[64];
    int rank;
    // The committer's connection, its lowest bit set while it is at PENDING
    // on this file: one word, so that the two are read together.
    std::atomic<uintptr_t> committing;
};

// Written once each under the mutex, read without it up to the published count.
constexpr int kMaxEntries = 16;
Entry entries[kMaxEntries];
std::atomic<int> published{0};
std::mutex registering;

const char* BareName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

Entry* EntryOf(const Platform::SharedLock* lock)
{
    const int count = published.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        if (entries[i].lock == lock)
            return &entries[i];
    }
    return nullptr;
}

}  // namespace

void ClassLocks::Register(Platform::SharedLock& lock, const char* file)
{
    std::lock_guard<std::mutex> guard(registering);
    const int count = published.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
        if (entries[i].lock == &lock)
            return;
    }
    if (count == kMaxEntries || std::strlen(BareName(file)) >= sizeof entries[0].file)
        return;
    Entry& e = entries[count];
    e.lock = &lock;
    std::strcpy(e.file, BareName(file));
    e.committing.store(0, std::memory_order_relaxed);
    const char* const order[] = {GetClientDBPath(), GetGlobalDBPath(), GetLocalDBPath(), GetResultDBPath()};
    e.rank = static_cast<int>(std::size(order)) + count;
    for (size_t i = 0; i < std::size(order); ++i) {
        if (std::strcmp(e.file, BareName(order[i])) == 0)
            e.rank = static_cast<int>(i);
    }
    published.store(count + 1, std::memory_order_release);
}

Platform::SharedLock* ClassLocks::Find(const char* path)
{
    if (!path || !*path)
        return nullptr;
    const char* name = BareName(path);
    const int count = published.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(entries[i].file, name) == 0)
            return entries[i].lock;
    }
    return nullptr;
}

int ClassLocks::Rank(const Platform::SharedLock* lock)
{
    const Entry* e = EntryOf(lock);
    return e ? e->rank : INT_MAX;
}

void ClassLocks::SetWaitingToCommit(const Platform::SharedLock* lock, const void* committer, bool pending)
{
    if (Entry* e = EntryOf(lock)) {
        const uintptr_t word = reinterpret_cast<uintptr_t>(committer);
        e->committing.store(word && pending ? word | 1 : word, std::memory_order_relaxed);
    }
}

const void* ClassLocks::Committer(const Platform::SharedLock* lock)
{
    const Entry* e = EntryOf(lock);
    return e ? reinterpret_cast<const void*>(e->committing.load(std::memory_order_relaxed) & ~uintptr_t(1)) : nullptr;
}

bool ClassLocks::WaitsForReadersOf(const Platform::SharedLock* lock, const void* committer)
{
    const Entry* e = EntryOf(lock);
    return e && committer && e->committing.load(std::memory_order_relaxed) == (reinterpret_cast<uintptr_t>(committer) | 1);
}

}  // namespace Ravo
