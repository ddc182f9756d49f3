// How long a caller may have a machine: a request waits no longer in all than ZelApi's receive
// time-out, lock and reconnect included; the monitor's probes and reconnects get a short time-out
// of their own (ZEL_PROBE_TIMEOUT). A Turn is one caller's hold on a handle within such a budget.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

struct zel_enc_adapter_handle_t;

namespace zel_adapter {

using Clock = std::chrono::steady_clock;

inline constexpr int kDefaultProbeSeconds = 3;
inline constexpr int kMaxProbeSeconds = 3600;

// ZEL_PROBE_TIMEOUT in whole seconds from 1 to 3600, else 3. Read at every probe, so that it
// needs no start-up order and tests can change it.
int probeTimeoutSeconds();

// The end of a caller's time, or none for no limit.
using Budget = std::optional<Clock::time_point>;
// From now: ZelApi's receive time-out (none when it is 0), or the probe time-out.
Budget requestBudget();
Budget probeBudget();

// Takes the handle's lock before the budget runs out and bounds ZelApi's calls on this thread by
// what is left of it; both are released together. Not held when the budget ran out first.
class Turn {
  public:
    Turn(zel_enc_adapter_handle_t &handle, Budget budget);
    ~Turn();
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;
    bool held() const { return held_; }

  private:
    zel_enc_adapter_handle_t &handle_;
    bool held_ = false;
};

}  // namespace zel_adapter
