// The crypto operations of the key service, carried out on a device of the open set. Arguments go
// to the adapter function unchanged after the device's handle; their buffers and encodings are
// the adapter contract.
//
// Which device serves: the first, in list order, that is usable and started, or any usable one in
// modes 1 and 2 (the mode read from properties.conf at the call). A failing call is not retried
// elsewhere: a call on a cipher machine that fails on the receive time-out has spent the request's
// time, but it takes the machine out of use (see markDownIfTimedOut), so the next request goes to
// the next machine. Key generation and public keys take the first usable device whatever its flag.
// When no device qualifies, the call first tries to bring back the down ones that would (see
// restoreForRequest), so a machine that is back serves without waiting for the monitor.
//
// Results: 0 success; 1 the adapter call failed; 4 the adapter lacks the function; 5 no set or a
// required argument missing; 7 no device qualifies.
#pragma once

#include <cstdint>

struct CdevConfig;

namespace device {

// data: text; out: at least 64 octets.
int32_t hash(CdevConfig *config, const char *data, uint32_t dataLen, uint8_t *out, uint32_t *outLen);
// len hexadecimal characters and a NUL into out.
int32_t generateRandom(CdevConfig *config, uint32_t len, char *out);
// The session-key token for an SM2-encrypted session key (hex of its DER form); key: 128 octets.
int32_t importSessionKey(CdevConfig *config, const char *index, const char *cipherKey, uint32_t cipherKeyLen,
                         char *key, uint32_t *keyLen);
int32_t encrypt(CdevConfig *config, const char *key, uint32_t keyLen, const uint8_t *in, uint32_t inLen,
                uint8_t *out, uint32_t *outLen);
int32_t decrypt(CdevConfig *config, const char *key, uint32_t keyLen, const uint8_t *in, uint32_t inLen,
                uint8_t *out, uint32_t *outLen);
// Signs with the key pair of index, which is released again whatever the signature's outcome.
int32_t sign(CdevConfig *config, const char *index, const char *data, uint32_t dataLen, uint8_t *sig,
             uint32_t *sigLen);
// 0 when the DER signature over data is valid for the public-key text.
int32_t verify(CdevConfig *config, const char *data, uint32_t dataLen, const uint8_t *sig, uint32_t sigLen,
               const char *pubkey, uint32_t pubkeyLen);
int32_t createKeyPair(CdevConfig *config, const char *id);
int32_t getPubkey(CdevConfig *config, const char *id, char *signKey, uint32_t *signKeyLen, char *encKey,
                  uint32_t *encKeyLen);

// The number of usable devices.
int32_t getNormalCdevCount(CdevConfig *config, int32_t *count);
// The status of the device listed with ip and port: 0 with *status, 1 when none is; without an
// address, record 0's status.
int32_t getCdevStatus(CdevConfig *config, const char *ip, int32_t port, uint32_t *status);

}  // namespace device
