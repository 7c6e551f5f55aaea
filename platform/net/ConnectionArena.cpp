#include "platform/net/ConnectionArena.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

// Lies at the start of its chunk; a block finds it by rounding its address
// down to the chunk size, so chunks are mapped at multiples of it.
struct TConnectionArena::TChunk {
    std::size_t live = 0; // blocks not yet freed
    std::size_t used = 0; // bytes carved so far, header included
};

namespace {

constexpr std::size_t HeaderSize = (sizeof(std::size_t) * 2 + alignof(std::max_align_t) - 1) /
                                   alignof(std::max_align_t) * alignof(std::max_align_t);

} // namespace

TConnectionArena::~TConnectionArena() {
    if (current_ != nullptr) {
        Unmap(current_);
    }
    if (spare_ != nullptr) {
        Unmap(spare_);
    }
}

TConnectionArena::TChunk* TConnectionArena::MapChunk() {
    // Twice the size, so an aligned chunk lies within; the rest goes back.
    void* const mapped =
        ::mmap(nullptr, 2 * ChunkSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + ChunkSize - 1) & ~(std::uintptr_t{ChunkSize} - 1);
    if (aligned > start) {
        ::munmap(mapped, aligned - start);
    }
    const std::uintptr_t end = start + 2 * ChunkSize;
    if (end > aligned + ChunkSize) {
        ::munmap(reinterpret_cast<void*>(aligned + ChunkSize), end - aligned - ChunkSize);
    }
    ++chunks_;
    auto* chunk = new (reinterpret_cast<void*>(aligned)) TChunk;
    chunk->used = HeaderSize;
    return chunk;
}

void TConnectionArena::Unmap(TChunk* chunk) noexcept {
    chunk->~TChunk();
    ::munmap(chunk, ChunkSize);
    --chunks_;
}

void* TConnectionArena::Allocate(std::size_t size, std::size_t alignment) {
    if (size == 0) {
        size = 1; // each block its own address
    }
    if (size > MaxBlock || alignment > alignof(std::max_align_t)) {
        throw std::bad_alloc();
    }
    std::lock_guard lock(mutex_);
    std::size_t offset = 0;
    if (current_ != nullptr) {
        offset = (current_->used + alignment - 1) / alignment * alignment;
    }
    if (current_ == nullptr || offset + size > ChunkSize) {
        if (current_ != nullptr && current_->live == 0) {
            current_->used = HeaderSize; // nothing lives in it: carve it again
        } else {
            // A full chunk is left to its blocks; the last one freed unmaps it.
            if (spare_ != nullptr) {
                current_ = spare_;
                spare_ = nullptr;
            } else {
                current_ = MapChunk();
            }
        }
        offset = (current_->used + alignment - 1) / alignment * alignment;
    }
    current_->used = offset + size;
    ++current_->live;
    return reinterpret_cast<char*>(current_) + offset;
}

void TConnectionArena::Free(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    auto* chunk =
        reinterpret_cast<TChunk*>(reinterpret_cast<std::uintptr_t>(block) & ~(std::uintptr_t{ChunkSize} - 1));
    std::lock_guard lock(mutex_);
    if (--chunk->live > 0) {
        return;
    }
    if (chunk == current_) {
        chunk->used = HeaderSize; // carved again from its start: the same pages
        return;
    }
    // Empty and no longer carved: kept as the spare, or given back.
    if (spare_ == nullptr) {
        chunk->used = HeaderSize;
        spare_ = chunk;
    } else {
        Unmap(chunk);
    }
}

std::size_t TConnectionArena::ChunkCount() const {
    std::lock_guard lock(mutex_);
    return chunks_;
}

} // namespace platform
