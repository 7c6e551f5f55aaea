#include "platform/net/ConnectionArena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <thread>
#include <vector>

using platform::TArenaAllocator;
using platform::TConnectionArena;

namespace {

struct TBlock {
    void* at;
    std::size_t size;
    unsigned char fill;
};

// Blocks of the sizes a connection keeps, enough to fill several chunks.
std::vector<TBlock> Carve(TConnectionArena& arena, std::size_t count) {
    static constexpr std::size_t sizes[] = {1, 24, 64, 152, 480, 1000};
    std::vector<TBlock> blocks;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = sizes[i % std::size(sizes)];
        const auto fill = static_cast<unsigned char>(i);
        void* at = arena.Allocate(size, alignof(std::max_align_t));
        std::memset(at, fill, size);
        blocks.push_back({at, size, fill});
    }
    return blocks;
}

bool Intact(const TBlock& block) {
    const auto* bytes = static_cast<const unsigned char*>(block.at);
    for (std::size_t i = 0; i < block.size; ++i) {
        if (bytes[i] != block.fill) {
            return false;
        }
    }
    return true;
}

} // namespace

TEST(ConnectionArena, BlocksAreAlignedAndKeepTheirContentsAcrossChunks) {
    TConnectionArena arena;
    const auto blocks = Carve(arena, 2000);
    EXPECT_GT(arena.ChunkCount(), 3u);
    for (const TBlock& block : blocks) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.at) % alignof(std::max_align_t), 0u);
        ASSERT_TRUE(Intact(block)) << "a block was overwritten by another";
    }
    for (const TBlock& block : blocks) {
        arena.Free(block.at);
    }
}

// The point of the arena: once the blocks are freed, their chunks go back to
// the system, except one kept for the next connections; a block that stays
// keeps only its own chunk.
TEST(ConnectionArena, FreedChunksGoBackAndALiveBlockKeepsOnlyItsOwn) {
    TConnectionArena arena;
    const auto blocks = Carve(arena, 5000);
    const std::size_t peak = arena.ChunkCount();
    ASSERT_GT(peak, 10u);

    const TBlock kept = blocks[3];
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i != 3) {
            arena.Free(blocks[i].at);
        }
    }
    // Its chunk, the one being carved and the spare at most.
    EXPECT_LE(arena.ChunkCount(), 3u);
    EXPECT_TRUE(Intact(kept));
    arena.Free(kept.at);
    EXPECT_LE(arena.ChunkCount(), 2u);
}

// Connections that come and go keep using the same two chunks (the one being
// carved and the spare), and a chunk emptied while carved starts over.
TEST(ConnectionArena, SteadyTrafficReusesTheSameChunks) {
    TConnectionArena arena;
    void* first = arena.Allocate(480, 16);
    for (int i = 0; i < 10'000; ++i) {
        void* next = arena.Allocate(480, 16);
        arena.Free(first);
        first = next;
    }
    EXPECT_LE(arena.ChunkCount(), 2u);
    arena.Free(first);
    void* again = arena.Allocate(480, 16);
    void* after = arena.Allocate(480, 16);
    EXPECT_EQ(static_cast<char*>(after) - static_cast<char*>(again), 480);
    arena.Free(again);
    arena.Free(after);
}

TEST(ConnectionArena, RefusesWhatAConnectionDoesNotKeep) {
    TConnectionArena arena;
    EXPECT_THROW(arena.Allocate(TConnectionArena::MaxBlock + 1, 8), std::bad_alloc);
    EXPECT_THROW(arena.Allocate(64, 2 * alignof(std::max_align_t)), std::bad_alloc);
    TArenaAllocator<int> ints(std::make_shared<TConnectionArena>());
    EXPECT_THROW((void)ints.allocate(TConnectionArena::MaxBlock), std::bad_alloc);
    void* empty = arena.Allocate(0, 1);
    void* next = arena.Allocate(0, 1);
    EXPECT_NE(empty, next);
    arena.Free(empty);
    arena.Free(next);
    arena.Free(nullptr);
}

// Connections are made on the event loop and end on the workers.
TEST(ConnectionArena, ThreadsAllocateAndFreeAtOnce) {
    TConnectionArena arena;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&arena] {
            for (int round = 0; round < 20; ++round) {
                const auto blocks = Carve(arena, 300);
                for (const TBlock& block : blocks) {
                    ASSERT_TRUE(Intact(block));
                    arena.Free(block.at);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_LE(arena.ChunkCount(), 2u);
}

// The server's table and its connections allocate through the arena; the
// last block may be freed after everything else that held the arena is gone.
TEST(ConnectionArena, AllocatorKeepsTheArenaUntilItsLastBlockIsFreed) {
    auto arena = std::make_shared<TConnectionArena>();
    const std::weak_ptr<TConnectionArena> watch = arena;
    using TTable = std::map<int, std::shared_ptr<std::string>, std::less<int>,
                            TArenaAllocator<std::pair<const int, std::shared_ptr<std::string>>>>;
    std::shared_ptr<std::string> survivor;
    {
        TTable table{TTable::key_compare(), TTable::allocator_type(arena)};
        for (int i = 0; i < 500; ++i) {
            table.emplace(
                i, std::allocate_shared<std::string>(TArenaAllocator<std::string>(arena), "connection"));
        }
        survivor = table.at(7);
        arena.reset();
    }
    EXPECT_FALSE(watch.expired()) << "the survivor's block still needs it";
    EXPECT_EQ(*survivor, "connection");
    survivor.reset();
    EXPECT_TRUE(watch.expired());
}
