#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>

namespace platform {

// Memory for what a connection keeps while it waits: its object, its entry
// in the server's table and its pending read. Blocks are carved one after
// another from chunks mapped on their own, and a chunk goes back to the
// system as soon as nothing in it lives. After thousands of idle connections
// close, resident memory returns to where it was; in the general heap every
// freed page would stay, shared with some block that outlives them (the event
// loop keeps its per-socket records for reuse).
class TConnectionArena {
public:
    static constexpr std::size_t ChunkSize = 64 * 1024;
    // Larger blocks are not what a connection keeps; Allocate refuses them.
    static constexpr std::size_t MaxBlock = ChunkSize / 8;

    TConnectionArena() = default;
    // Every block must have been freed.
    ~TConnectionArena();

    TConnectionArena(const TConnectionArena&) = delete;
    TConnectionArena& operator=(const TConnectionArena&) = delete;

    // Throws std::bad_alloc when size exceeds MaxBlock or no chunk can be
    // mapped. Thread-safe, as is Free.
    void* Allocate(std::size_t size, std::size_t alignment);
    void Free(void* block) noexcept;

    // Chunks mapped now (tests).
    std::size_t ChunkCount() const;

private:
    struct TChunk;
    TChunk* MapChunk();
    void Unmap(TChunk* chunk) noexcept;

    mutable std::mutex mutex_;
    TChunk* current_ = nullptr; // blocks are carved from it
    TChunk* spare_ = nullptr;   // one empty chunk kept for the next
    std::size_t chunks_ = 0;
};

// A standard allocator over a shared arena. Holding the arena, a copy inside
// a shared pointer's control block or a pending operation keeps it alive
// until that last block is freed.
template <class T> class TArenaAllocator {
public:
    using value_type = T;

    explicit TArenaAllocator(std::shared_ptr<TConnectionArena> arena) noexcept : arena_(std::move(arena)) {}
    template <class U> TArenaAllocator(const TArenaAllocator<U>& other) noexcept : arena_(other.arena_) {}

    T* allocate(std::size_t n) {
        if (n > TConnectionArena::MaxBlock / sizeof(T)) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(arena_->Allocate(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* block, std::size_t) noexcept { arena_->Free(block); }

    template <class U> bool operator==(const TArenaAllocator<U>& other) const noexcept {
        return arena_ == other.arena_;
    }

private:
    template <class U> friend class TArenaAllocator;
    std::shared_ptr<TConnectionArena> arena_;
};

} // namespace platform
