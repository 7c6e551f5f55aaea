// Time of one card operation through the encoder library and the emulator
// (no card delay): the round trip over the pseudo-terminal, the emulator's
// card file and, for a write or an erase, the read-back.
//
//   build/bin/encoder_bench

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "InterfaceW412V8.h"
#include "support/Emulator.h"

namespace {

// One emulator and one driver for the whole run.
struct Encoder {
    Encoder() : handle(DriverCreate(emulator.LinkPath().c_str(), 0)) {}
    ~Encoder() {
        if (handle)
            DriverRefDeallocate(handle);
    }
    testsupport::Emulator emulator;
    TDriverHandle handle;
};

Encoder& Shared() {
    static Encoder encoder;
    return encoder;
}

TCardInfo GuestCard() {
    TCardInfo info{};
    info.StartYear = 2016;
    info.StartMonth = 3;
    info.StartDay = 23;
    info.StartHour = 22;
    info.Floor = 1;
    info.Room = 1;
    info.IsLost = 1;
    info.EndYear = 2016;
    info.EndMonth = 3;
    info.EndDay = 24;
    info.EndHour = 12;
    return info;
}

void Check(benchmark::State& state, int32_t result) {
    if (result < 0)
        state.SkipWithError("encoder call failed");
}

void BM_WriteCard(benchmark::State& state) {
    const TCardInfo card = GuestCard();
    for (auto _ : state)
        Check(state, CreateGuestCard(Shared().handle, &card));
}

void BM_ReadCard(benchmark::State& state) {
    TCardInfo card{};
    for (auto _ : state) {
        Check(state, ReadCardInfo(Shared().handle, &card));
        benchmark::DoNotOptimize(card);
    }
}

void BM_EraseCard(benchmark::State& state) {
    for (auto _ : state)
        Check(state, DestroyGuestCard(Shared().handle));
}

BENCHMARK(BM_WriteCard)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadCard)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EraseCard)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
