// What the emulated machine does with each command: parses a request body and produces the reply
// body (two status octets, then the command's fields).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "keystore.h"
#include "sm_crypto.h"

namespace zelsim {

// State one connection keeps between requests: SM3 hashes in progress, named by the handle the
// machine hands out as its "intermediate state".
struct Session {
    std::map<std::string, MdCtx> hashes;
    uint64_t nextHash = 0;
};

class Machine {
  public:
    explicit Machine(KeyStore &keys) : keys_(keys) {}
    std::vector<uint8_t> handle(uint8_t code0, uint8_t code1, std::span<const uint8_t> body,
                                Session &session);

  private:
    KeyStore &keys_;
};

// Statuses the emulator answers with.
inline constexpr const char *kStatusOk = "00";
inline constexpr const char *kStatusBadSignature = "02";
inline constexpr const char *kStatusBadPublicKey = "04";
inline constexpr const char *kStatusDecryptFailed = "13";
inline constexpr const char *kStatusBadInput = "15";
inline constexpr const char *kStatusNoKey = "21";
inline constexpr const char *kStatusUnsupported = "99";

}  // namespace zelsim
