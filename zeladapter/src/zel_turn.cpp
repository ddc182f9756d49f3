/*
 * Turns ZelApi's receive time-out or ZEL_PROBE_TIMEOUT into a deadline, then holds a handle's lock
 * within it. Turn bounds this thread's ZelApi calls by the time left and undoes both in its
 * destructor.
 */
#include "zel_turn.h"

#include <cstdlib>

#include "zel_adapter_internal.h"
#include "zel_enc_api.h"

namespace zel_adapter {

// Example: "10" gives 10, while "10s", "0", "" or "4000" all fall back to 3.
int probeTimeoutSeconds() {
    const char *env = std::getenv("ZEL_PROBE_TIMEOUT");
    if (!env) return kDefaultProbeSeconds;
    char *end = nullptr;
    const long seconds = std::strtol(env, &end, 10);
    if (end == env || *end != '\0' || seconds < 1 || seconds > kMaxProbeSeconds) return kDefaultProbeSeconds;
    return static_cast<int>(seconds);
}

// A receive time-out of 0 or less means no budget at all, and Turn then waits for the lock without
// limit.
Budget requestBudget() {
    const int32_t seconds = zel_enc_api::zel_api_get_recv_timeout();
    if (seconds <= 0) return std::nullopt;
    return Clock::now() + std::chrono::seconds(seconds);
}

Budget probeBudget() {
    return Clock::now() + std::chrono::seconds(probeTimeoutSeconds());
}

// With no budget the lock is taken blocking and the deadline is set to 0, which means unbounded.
// Example: with a 5 s budget and the lock won at 4.9996 s, left is 0, so the lock is released and
// held_ stays false.
Turn::Turn(zel_enc_adapter_handle_t &handle, Budget budget) : handle_(handle) {
    if (!budget) {
        handle_.mutex.lock();
        held_ = true;
        zel_enc_api::zel_api_set_deadline(0);
        return;
    }
    if (!handle_.mutex.try_lock_until(*budget)) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*budget - Clock::now()).count();
    // Less than a millisecond left is no time at all (and 0 would lift the bound).
    if (left < 1) {
        handle_.mutex.unlock();
        return;
    }
    held_ = true;
    zel_enc_api::zel_api_set_deadline(left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left));
}

// The deadline is lifted before the lock is released, so this thread is left without a bound once
// its turn ends.
Turn::~Turn() {
    if (!held_) return;
    zel_enc_api::zel_api_set_deadline(0);
    handle_.mutex.unlock();
}

}  // namespace zel_adapter
