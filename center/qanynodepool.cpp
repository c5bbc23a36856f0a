#include "center/qanynodepool.h"

#include <sanitizer/asan_interface.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

// Each thread owns a heap: a set of blocks it allocates from and frees to
// without a lock. A slot freed on another thread goes, under the heap's lock,
// on a list of its block that the owner takes over when it runs out of room.
// A heap whose thread ended is kept for the next new thread; until then
// whoever frees into it does the owner's work under its lock.

namespace {

struct Slot {
    Slot* next;
};

struct Heap;

struct alignas(16) Block {
    Heap* heap;  // fixed for the block's life
    // Owner side: the heap's thread, or a holder of the heap's lock while no
    // thread owns it.
    Slot* free;
    char* uncarved;  // slots never handed out begin here
    int used;        // slots handed out and not yet known to be free
    bool listed;     // in the heap's list of blocks with room
    Block* prev;
    Block* next;
    // Under the heap's lock: slots freed by other threads.
    Slot* remote;
    Block* remoteNext;
};

constexpr std::size_t kBlockBytes = QAnyNodePool::kBlockBytes;
constexpr std::size_t kSlotBytes = QAnyNodePool::kSlotBytes;
static_assert(sizeof(Block) % kSlotBytes == 0, "slots follow the block header");
constexpr int kSlotsPerBlock = int((kBlockBytes - sizeof(Block)) / kSlotBytes);

struct Heap {
    std::mutex lock;
    // Owner side.
    Block* room = nullptr;   // blocks with a free or uncarved slot; the first is used
    Block* spare = nullptr;  // one empty block kept, so that a use swinging
                             // across a block's edge does not call the heap each time
    // Under the lock.
    bool owned = false;
    Block* remoteBlocks = nullptr;  // blocks with slots on their remote list
    std::atomic<bool> remotePending{false};
    Heap* nextUnowned = nullptr;  // under unownedLock()
};

std::atomic<qint64> gBlocks{0};

// Never destroyed: threads may end, and free, after static destructors ran.
std::mutex& unownedLock()
{
    static std::mutex* const lock = new std::mutex;
    return *lock;
}
Heap* gUnowned = nullptr;  // heaps whose thread ended, under unownedLock()

thread_local Heap* tHeap = nullptr;
thread_local bool tClosed = false;

char* blockEnd(Block* b)
{
    return reinterpret_cast<char*>(b) + kBlockBytes;
}

Block* blockOf(void* slot)
{
    return reinterpret_cast<Block*>(reinterpret_cast<quintptr>(slot) & ~quintptr(kBlockBytes - 1));
}

Block* newBlock(Heap* h)
{
    void* memory = std::aligned_alloc(kBlockBytes, kBlockBytes);
    if (!memory)
        throw std::bad_alloc();
    Block* b = new (memory) Block{h, nullptr, static_cast<char*>(memory) + sizeof(Block), 0, false,
                                  nullptr, nullptr, nullptr, nullptr};
    gBlocks.fetch_add(1, std::memory_order_relaxed);
    // Slots stay unaddressable while not handed out, so that the address
    // sanitizer still sees a node used after its release.
    ASAN_POISON_MEMORY_REGION(b + 1, kBlockBytes - sizeof(Block));
    return b;
}

void deleteBlock(Block* b)
{
    gBlocks.fetch_sub(1, std::memory_order_relaxed);
    ASAN_UNPOISON_MEMORY_REGION(b + 1, kBlockBytes - sizeof(Block));
    b->~Block();
    std::free(b);
}

void list(Heap* h, Block* b)
{
    b->prev = nullptr;
    b->next = h->room;
    if (h->room)
        h->room->prev = b;
    h->room = b;
    b->listed = true;
}

void unlist(Heap* h, Block* b)
{
    if (b->prev)
        b->prev->next = b->next;
    else
        h->room = b->next;
    if (b->next)
        b->next->prev = b->prev;
    b->prev = b->next = nullptr;
    b->listed = false;
}

bool hasRoom(Block* b)
{
    return b->free || b->uncarved != blockEnd(b);
}

void* take(Block* b)
{
    Slot* s = b->free;
    if (s) {
        ASAN_UNPOISON_MEMORY_REGION(s, kSlotBytes);
        b->free = s->next;
    } else {
        s = reinterpret_cast<Slot*>(b->uncarved);
        b->uncarved += kSlotBytes;
        ASAN_UNPOISON_MEMORY_REGION(s, kSlotBytes);
    }
    ++b->used;
    return s;
}

void pushFree(Block* b, Slot* s)
{
    s->next = b->free;
    b->free = s;
    ASAN_POISON_MEMORY_REGION(s, kSlotBytes);
}

// Owner side: count slots of b already on its free list out of its use.
void released(Heap* h, Block* b, int count)
{
    b->used -= count;
    if (b->used == 0) {
        if (b->listed)
            unlist(h, b);
        // A heap without a thread keeps only blocks in use.
        if (!h->spare && h->owned) {
            h->spare = b;
        } else {
            deleteBlock(b);
        }
        return;
    }
    if (!b->listed)
        list(h, b);
}

// Owner side, the heap's lock held: moves the slots freed by other threads to
// their blocks' free lists.
void collectLocked(Heap* h)
{
    Block* b = h->remoteBlocks;
    h->remoteBlocks = nullptr;
    h->remotePending.store(false, std::memory_order_relaxed);
    while (b) {
        Block* const following = b->remoteNext;
        Slot* s = b->remote;
        b->remote = nullptr;
        b->remoteNext = nullptr;
        int count = 0;
        while (s) {
            ASAN_UNPOISON_MEMORY_REGION(s, kSlotBytes);
            Slot* const after = s->next;
            pushFree(b, s);
            s = after;
            ++count;
        }
        released(h, b, count);  // may delete b
        b = following;
    }
}

[[gnu::noinline]] void* allocateSlow(Heap* h)
{
    // A block leaves the list only here, once it is found full. Only the first
    // is allocated from, but a block given a freed slot goes in front of it.
    while (h->room && !hasRoom(h->room))
        unlist(h, h->room);
    if (!h->room && h->owned && h->remotePending.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> guard(h->lock);
        collectLocked(h);
    }
    if (!h->room) {
        Block* b = h->spare ? h->spare : newBlock(h);
        h->spare = nullptr;
        list(h, b);
    }
    return take(h->room);
}

inline void* allocateFrom(Heap* h)
{
    Block* const b = h->room;
    if (Q_LIKELY(b)) {
        if (Slot* const s = b->free) {
            ASAN_UNPOISON_MEMORY_REGION(s, kSlotBytes);
            b->free = s->next;
            ++b->used;
            return s;
        }
        if (Q_LIKELY(b->uncarved != blockEnd(b))) {
            void* const s = b->uncarved;
            b->uncarved += kSlotBytes;
            ASAN_UNPOISON_MEMORY_REGION(s, kSlotBytes);
            ++b->used;
            return s;
        }
    }
    return allocateSlow(h);
}

void letGo();

// Hands the thread's heap on when the thread ends.
struct HeapReleaser {
    ~HeapReleaser() { letGo(); }
};

Heap* adopt()
{
    static thread_local HeapReleaser releaser;
    (void)releaser;
    Heap* h = nullptr;
    {
        std::lock_guard<std::mutex> guard(unownedLock());
        h = gUnowned;
        if (h)
            gUnowned = h->nextUnowned;
    }
    if (!h)
        h = new Heap;
    {
        // Also makes what was done to the heap under its lock visible here.
        std::lock_guard<std::mutex> guard(h->lock);
        h->owned = true;
        h->nextUnowned = nullptr;
    }
    tHeap = h;
    return h;
}

void letGo()
{
    Heap* const h = tHeap;
    tHeap = nullptr;
    tClosed = true;
    if (!h)
        return;
    {
        std::lock_guard<std::mutex> guard(h->lock);
        collectLocked(h);
        if (h->spare)
            deleteBlock(h->spare);
        h->spare = nullptr;
        h->owned = false;
    }
    std::lock_guard<std::mutex> guard(unownedLock());
    h->nextUnowned = gUnowned;
    gUnowned = h;
}

// For a thread that ends: its heap is gone, so it allocates from one heap that
// no thread owns, under that heap's lock.
[[gnu::noinline]] void* allocateLate()
{
    static Heap* const late = new Heap;
    std::lock_guard<std::mutex> guard(late->lock);
    return allocateFrom(late);
}

[[gnu::noinline]] void freeRemote(Block* b, Slot* s)
{
    Heap* const h = b->heap;
    std::lock_guard<std::mutex> guard(h->lock);
    if (!h->owned) {
        pushFree(b, s);
        released(h, b, 1);
        return;
    }
    if (!b->remote) {
        b->remoteNext = h->remoteBlocks;
        h->remoteBlocks = b;
    }
    s->next = b->remote;
    b->remote = s;
    ASAN_POISON_MEMORY_REGION(s, kSlotBytes);
    h->remotePending.store(true, std::memory_order_relaxed);
}

}  // namespace

void* QAnyNodePool::allocate()
{
    Heap* const h = tHeap;
    if (Q_LIKELY(h))
        return allocateFrom(h);
    return tClosed ? allocateLate() : allocateFrom(adopt());
}

void QAnyNodePool::free(void* slot) noexcept
{
    Block* const b = blockOf(slot);
    Slot* const s = static_cast<Slot*>(slot);
    if (Q_LIKELY(b->heap == tHeap)) {
        pushFree(b, s);
        released(b->heap, b, 1);
    } else {
        freeRemote(b, s);
    }
}

qint64 QAnyNodePool::blockCount()
{
    return gBlocks.load(std::memory_order_relaxed);
}

int QAnyNodePool::slotsPerBlock()
{
    return kSlotsPerBlock;
}
