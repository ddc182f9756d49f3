// The adapter's records and the helpers its tests reach directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "zeladapter/zel_adapter.h"

// Where one machine is and how long a connect may wait for it.
struct zel_enc_adapter_ctx_t {
    char ip[16];  // at most 15 characters kept
    int32_t port;
    int32_t timeout_s;  // handed to ZelApi's connect calls
};

// Made by each cb_connect_ for its handle; gives reconnect, reset and the notices their address.
struct zel_enc_adapter_t {
    std::unique_ptr<zel_enc_adapter_ctx_t> ctx_;
};

struct zel_enc_adapter_handle_t {
    int32_t fd = -1;  // replaced in place by reconnect and reset
    std::unique_ptr<zel_enc_adapter_t> adapter_;
    std::timed_mutex mutex;  // held for every exchange on fd
    int64_t last_use = 0;    // get_current_time_msec after the last success
    // The connection was lost, timed out or fell out of step: a late answer may still arrive, so
    // it is replaced before its next use instead of being used again.
    std::atomic<bool> broken{false};
    int64_t last_repair_ms = -1;  // under mutex: when a reconnect last ended
};

// A trader's key pair on the machine: the label and its public key. The private key never leaves
// the machine.
struct keypair {
    const char *index;  // the caller's string itself: valid until the record is freed
    char pub_key[4096];
    uint32_t pub_key_len;  // capacity before the query, the text's length after
};

namespace zel_adapter {

// ZelApi's result (non-zero) as the adapter's: 1588, 1589 or 1599.
int32_t mapError(int32_t ret);
// True for the results after which the connection cannot be trusted with another exchange.
bool leavesConnectionBroken(int32_t ret);
// Milliseconds of the process's run, or -1 when the clock cannot be read.
int64_t get_current_time_msec();

}  // namespace zel_adapter
