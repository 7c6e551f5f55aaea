#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>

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

    template <class TWork> auto Run(TWork work) {
        using TResult = decltype(work());
        // The outcome lives with the caller, and the call's last act on the
        // strand is to say it is done: nothing of the call (an error
        // included) is released on the strand after the caller has it.
        std::conditional_t<std::is_void_v<TResult>, bool, std::optional<TResult>> result{};
        std::exception_ptr error;
        std::mutex mutex;
        std::condition_variable doneChanged;
        bool done = false;
        asio::post(strand_, [&] {
            --waiting_;
            try {
                if constexpr (std::is_void_v<TResult>)
                    work();
                else
                    result.emplace(work());
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(mutex);
            done = true;
            doneChanged.notify_one();
        });
        // Counted once queued, so a call that Waiting() counts is behind
        // every call counted before it.
        ++waiting_;
        std::unique_lock lock(mutex);
        doneChanged.wait(lock, [&] { return done; });
        if (error)
            std::rethrow_exception(error);
        if constexpr (!std::is_void_v<TResult>)
            return std::move(*result);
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
