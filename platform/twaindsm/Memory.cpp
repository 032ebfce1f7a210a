/*
 * Hands out memory blocks whose start address is the handle, and records each live one in a set
 * under one mutex. Lock, unlock, size and free look the handle up first and refuse anything not in
 * the set. A block holds a header with the size, lock count and damage flag, then zeroed data,
 * then a fixed guard pattern that a write past the end changes. Refused handles and damaged guards
 * raise one shared fault count.
 */
#include "platform/twaindsm/Memory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace twaindsm {

namespace {

// Header in front of each allocation; the data array runs on for size bytes and the guard follows
// it.
struct Block {
    size_t size;
    int locks;
    bool damageCounted;
    // Keeps the data that follows 16-byte aligned.
    alignas(16) unsigned char data[1];
};

constexpr size_t kDataOffset = offsetof(Block, data);
constexpr unsigned char kGuard[8] = { 0xDE, 0xAD, 0xBE, 0xEF, 0xFE, 0xED, 0xFA, 0xCE };

std::mutex& memoryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::unordered_set<void*>& liveBlocks()
{
    static std::unordered_set<void*> blocks;
    return blocks;
}

// Read and written only while memoryMutex is held.
int g_faults = 0;

// Caller holds the mutex.
Block* findBlock(TW_HANDLE handle)
{
    if (!handle || liveBlocks().count(handle) == 0)
        return nullptr;
    return static_cast<Block*>(handle);
}

// Counts a damaged guard once per block.
bool checkGuard(Block* block)
{
    if (std::memcmp(block->data + block->size, kGuard, sizeof kGuard) == 0)
        return true;
    // The flag stops a second check of one damaged block, such as memGuardIntact and then memFree,
    // from counting it again.
    if (!block->damageCounted) {
        block->damageCounted = true;
        ++g_faults;
    }
    return false;
}

} // namespace

TW_HANDLE memAllocate(TW_UINT32 size)
{
    void* raw = std::malloc(kDataOffset + size + sizeof kGuard);
    if (!raw)
        return nullptr;
    Block* block = static_cast<Block*>(raw);
    block->size = size;
    block->locks = 0;
    block->damageCounted = false;
    std::memset(block->data, 0, size);
    std::memcpy(block->data + size, kGuard, sizeof kGuard);
    // The block is filled before the lock is taken, because no other thread can reach it until it
    // joins the set.
    std::lock_guard<std::mutex> lock(memoryMutex());
    liveBlocks().insert(raw);
    return raw;
}

void memFree(TW_HANDLE handle)
{
    if (!handle)
        return;
    std::lock_guard<std::mutex> lock(memoryMutex());
    Block* block = findBlock(handle);
    if (!block) {
        ++g_faults;
        return;
    }
    // A damaged guard is counted, but the block is still released.
    checkGuard(block);
    liveBlocks().erase(handle);
    std::free(block);
}

TW_MEMREF memLock(TW_HANDLE handle)
{
    std::lock_guard<std::mutex> lock(memoryMutex());
    Block* block = findBlock(handle);
    if (!block) {
        // A null handle is refused quietly; only a non-null unknown or freed handle counts as a
        // fault.
        if (handle)
            ++g_faults;
        return nullptr;
    }
    ++block->locks;
    return block->data;
}

void memUnlock(TW_HANDLE handle)
{
    std::lock_guard<std::mutex> lock(memoryMutex());
    Block* block = findBlock(handle);
    if (!block) {
        if (handle)
            ++g_faults;
        return;
    }
    // Extra unlocks leave the count at zero.
    if (block->locks > 0)
        --block->locks;
}

TW_UINT32 memSize(TW_HANDLE handle)
{
    std::lock_guard<std::mutex> lock(memoryMutex());
    const Block* block = findBlock(handle);
    return block ? TW_UINT32(block->size) : 0;
}

bool memGuardIntact(TW_HANDLE handle)
{
    std::lock_guard<std::mutex> lock(memoryMutex());
    Block* block = findBlock(handle);
    return block && checkGuard(block);
}

int memLiveHandles()
{
    std::lock_guard<std::mutex> lock(memoryMutex());
    return int(liveBlocks().size());
}

int memFaults()
{
    std::lock_guard<std::mutex> lock(memoryMutex());
    return g_faults;
}

} // namespace twaindsm
