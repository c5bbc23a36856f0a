// QAnyNodePool: where QAny nodes live. Nodes are slots in 4 KB blocks; each
// thread allocates from blocks of its own without a lock, and a freed slot is
// used again before the pool asks the heap for more. A block goes back to the
// heap once none of its slots is in use, so memory kept follows the nodes
// kept, not the number of values they were once part of.
#ifndef KORVA_CENTER_QANYNODEPOOL_H
#define KORVA_CENTER_QANYNODEPOOL_H

#include <QtGlobal>

#include <cstddef>

class QAnyNodePool
{
public:
    // Bytes of one slot; a node must fit and need no wider alignment.
    static constexpr std::size_t kSlotBytes = 16;
    static constexpr std::size_t kBlockBytes = 4096;

    static void* allocate();
    // Any thread may free a slot, also after the one that allocated it ended.
    static void free(void* slot) noexcept;

    // Blocks taken from the heap and not yet given back, over all threads.
    static qint64 blockCount();
    static int slotsPerBlock();
};

#endif  // KORVA_CENTER_QANYNODEPOOL_H
