#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <future>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

namespace platform {

// One device's strand: each call runs there, one at a time in the order the
// calls were made, while its caller waits for it; what the call throws is
// thrown to the caller. The caller must not run on the strand's own
// executor: it would wait for itself.
class TDeviceStrand {
public:
    explicit TDeviceStrand(const asio::any_io_executor& device) : strand_(asio::make_strand(device)) {}

    TDeviceStrand(const TDeviceStrand&) = delete;
    TDeviceStrand& operator=(const TDeviceStrand&) = delete;

    template <class TWork> auto Run(TWork work) {
        using TResult = decltype(work());
        std::packaged_task<TResult()> task([this, &work] {
            --waiting_;
            return work();
        });
        std::future<TResult> result = task.get_future();
        asio::post(strand_, std::move(task));
        // Counted once queued, so a call that Waiting() counts is behind
        // every call counted before it.
        ++waiting_;
        return result.get();
    }

    // Whether the calling thread runs one of this strand's calls.
    bool RunningHere() const { return strand_.running_in_this_thread(); }
    // Calls made and not yet begun.
    std::size_t Waiting() const {
        return static_cast<std::size_t>(std::max<std::ptrdiff_t>(waiting_.load(), 0));
    }

private:
    asio::strand<asio::any_io_executor> strand_;
    // Below zero for a moment when a call begins before its count.
    std::atomic<std::ptrdiff_t> waiting_{0};
};

} // namespace platform
