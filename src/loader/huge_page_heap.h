// The memory advice of the whole process, given while a bank file loads: the heap grows in large
// steps, and each new stretch is asked for on huge pages.
#pragma once

#include <cstdint>
#include <new>

// The records of a large bank are read at random places, and on pages of 4 KiB nearly every
// such read also misses the processor's cache of addresses; on huge pages (2 MiB) a bank of
// millions of lines fits in a few dozen of its entries. While one lives, the heap grows in
// large steps, and each new stretch asks for huge pages before the records touch it. Only
// advice: where the system gives none, or another allocator than the heap's serves (as under
// the sanitizers), the load is the same, only slower. A bank that fits in memory never fails for
// the steps: the first allocation that finds no room for a large one ends them, and is tried
// again with the heap growing by what it needs.
// REQUIRES: at most one lives at a time; it sets the process's new-handler while it lives.
class HugePageHeap {
public:
    HugePageHeap();
    ~HugePageHeap();
    HugePageHeap(const HugePageHeap&) = delete;
    HugePageHeap& operator=(const HugePageHeap&) = delete;

    // Gives the stretch the heap grew by since the last call its advice.
    void Advise();

private:
    char* end_;
    std::new_handler previousHandler_;
};
