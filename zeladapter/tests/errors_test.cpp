// What the adapter refuses itself, and how ZelApi's numbers reach the caller: 1588 for a lost
// connection (with one notice), 1589 for a refused call, 1599 for a machine status.
#include <chrono>
#include <cstring>
#include <functional>

#include "adapter_fixture.h"
#include "zel_adapter_internal.h"
#include "zel_reason.h"
#include "zelapi/zel_api.h"

using namespace zat;

// The table pins mapError's three classes. The library's connection results (network, closed,
// timeout) give 1588. The other listed library codes, and INT32_MIN as a far-off value, give 1589.
// Positive numbers from 1 to 0xFFFF are machine statuses and give 1599. Streaming c.ret names the
// failing input.
TEST(AdapterErrorMapping, EveryLibraryNumberFallsInOneOfThreeClasses) {
    struct Case {
        int32_t ret, mapped;
    } cases[] = {
        {ZEL_ERR_NETWORK, 1588},
        {ZEL_ERR_CLOSED, 1588},
        {ZEL_ERR_TIMEOUT, 1588},
        {ZEL_ERR_SERIAL, 1589},
        {ZEL_ERR_CODE, 1589},
        {ZEL_ERR_BUFFER, 1589},
        {ZEL_ERR_PACKET, 1589},
        {ZEL_ERR_DIGEST_LEN, 1589},
        {ZEL_ERR_NULL, 1589},
        {ZEL_ERR_LENGTH, 1589},
        {INT32_MIN, 1589},
        {1, 1599},
        {2, 1599},
        {5, 1599},
        {0x99, 1599},
        {0xFFFF, 1599},
    };
    for (const Case &c : cases) EXPECT_EQ(zel_adapter::mapError(c.ret), c.mapped) << c.ret;
}

namespace {

// Each test gets one handle connected through AdapterTest. The ASSERT in SetUp ends a test whose
// emulator cannot be reached, so every test body may use h without checking it.
class AdapterErrors : public AdapterTest {
  protected:
    void SetUp() override {
        AdapterTest::SetUp();
        h = connect();
        ASSERT_NE(h, nullptr);
    }
    // This is the exact notice the adapter logs when it loses a connection, with the emulator's
    // port. Counts of it therefore match only notices for this machine.
    std::string disconnected() const {
        return "DISCONNECTED FROM ENCRYPTOR IP[127.0.0.1] PORT[" + std::to_string(machine_->port()) + "]";
    }
    void *h = nullptr;
};

}  // namespace

// Every case is a refusal the adapter makes before calling ZelApi. The cases are an odd random
// length, a hash capacity under 32, and an output capacity one short of the input for encrypt (31
// for 32 octets) and decrypt (15 for 16). The rest are null key, capacity, index or key-pair
// pointers. Each call must return -1 and add exactly one line of its own text.
TEST_F(AdapterErrors, ArgumentsAndCapacitiesAreRefusedWithoutContactingTheMachine) {
    const uint8_t data[64] = {1, 2, 3};
    uint8_t out[64];
    char text[64];
    const char token[] = "X0123456789ABCDEF0123456789ABCDEF";
    struct Case {
        const char *logged;
        std::function<int32_t()> call;
    } cases[] = {
        {"cb_gen_random_ len[7] not even", [&] { return cb_gen_random_(h, 7, text); }},
        {"hash cap can't be less than 32",
         [&] {
             uint32_t cap = 16;
             return cb_hash_(h, data, 3, out, &cap);
         }},
        {"memory not enough for encrypted data",
         [&] {
             uint32_t cap = 31;
             return cb_encrypt_(h, token, 33, data, 32, out, &cap);
         }},
        {"memory not enough for decrypted data",
         [&] {
             uint32_t cap = 15;
             return cb_decrypt_(h, token, 33, data, 16, out, &cap);
         }},
        {"[skey] must not NULL",
         [&] {
             uint32_t cap = 64;
             return cb_encrypt_(h, nullptr, 0, data, 16, out, &cap);
         }},
        {"[cap] must not NULL", [&] { return cb_decrypt_(h, token, 33, data, 16, out, nullptr); }},
        {"[mac_len] must not NULL", [&] { return cb_mac_(h, token, 33, data, 16, out, nullptr); }},
        {"[sign_keypair] must not NULL",
         [&] {
             uint32_t cap = 64;
             return cb_sign_(h, nullptr, data, 3, out, &cap);
         }},
        {"[pub_key] must not NULL", [&] { return cb_verify_sign_(h, data, 3, data, 3, nullptr, 136); }},
        {"[index] must not NULL",
         [&] {
             uint32_t cap = 64;
             return cb_get_skey_(h, nullptr, "00", 2, text, &cap);
         }},
        {"[enc_keypair] must not NULL", [&] { return cb_get_enc_keypair_(h, "T001", nullptr); }},
        {"[enc_keypair] must not NULL", [&] { return cb_free_enc_keypair_(h, nullptr); }},
        {"[sign_keypair] must not NULL", [&] { return cb_free_sign_keypair_(h, nullptr); }},
    };
    // The emulator's request count, taken before the cases and compared after them, proves that no
    // refusal reached the machine. The missing DISCONNECTED line shows that the refusals left the
    // connection alone.
    const uint64_t before = machine_->requests();
    for (const Case &c : cases) {
        // Counting just before each call, rather than once before the loop, lets the repeated
        // texts ("[enc_keypair] must not NULL" and "[sign_keypair] must not NULL", two cases each)
        // each be checked for exactly one new line.
        const size_t seen = countLines(c.logged);
        EXPECT_EQ(c.call(), -1) << c.logged;
        EXPECT_EQ(countLines(c.logged), seen + 1) << c.logged;
    }
    EXPECT_EQ(machine_->requests(), before);
    EXPECT_EQ(countLines("DISCONNECTED"), 0u);
}

// These inputs pass the adapter but ZelApi rejects them, giving 1589. The 17-character index is
// longer than a 16-character key label, so no record is produced. The five-character token "short"
// is refused by encrypt. A random length of 2000 characters is 1000 octets, over the
// 1998-character limit. None of them counts as a lost connection.
TEST_F(AdapterErrors, CallsTheLibraryRefusesGive1589) {
    keypair *record = nullptr;
    EXPECT_EQ(cb_get_sign_keypair_(h, "T0123456789abcdef", &record),
              ZEL_ADAPTER_ERR_LIBRARY);  // 17 characters
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(countLines("get sign pubkey: zel_api_get_pubkey_c failed, fd = "), 1u);
    EXPECT_EQ(cb_get_enc_keypair_(h, "T0123456789abcdef", &record), ZEL_ADAPTER_ERR_LIBRARY);
    EXPECT_EQ(countLines("get_enc_pubkey: zel_api_get_pubkey_c failed"), 1u);

    uint8_t out[64];
    uint32_t cap = sizeof out;
    EXPECT_EQ(cb_encrypt_(h, "short", 5, reinterpret_cast<const uint8_t *>("abc"), 3, out, &cap),
              ZEL_ADAPTER_ERR_LIBRARY);
    EXPECT_EQ(countLines("zel_enc_adapter_encrypt failed! fd = "), 1u);
    EXPECT_EQ(cb_gen_random_(h, 2000, reinterpret_cast<char *>(out)),
              ZEL_ADAPTER_ERR_LIBRARY);  // 1000 octets
    EXPECT_EQ(countLines("DISCONNECTED"), 0u);
}

// Here the emulator answers, but with a status, giving 1599. "00112233" is not a session key
// encrypted to T001, so the import fails on the machine. The short signature over "m" fails to
// verify under T001's real signing key. Each failure logs one line naming its step, and neither
// logs a disconnection.
TEST_F(AdapterErrors, MachineStatusesGive1599) {
    char token[128];
    uint32_t cap = sizeof token;
    EXPECT_EQ(cb_get_skey_(h, "T001", "00112233", 8, token, &cap), ZEL_ADAPTER_ERR_MACHINE);
    EXPECT_EQ(countLines("zel_enc_adapter_skey_get_c failed! fd = "), 1u);

    const uint8_t sig[] = {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01};
    EXPECT_EQ(cb_verify_sign_(h, reinterpret_cast<const uint8_t *>("m"), 1, sig, sizeof sig,
                              publicKey(h, "T001", true).c_str(), 136),
              ZEL_ADAPTER_ERR_MACHINE);
    EXPECT_EQ(countLines("zel_enc_adapter_verify failed! fd = "), 1u);
    EXPECT_EQ(countLines("DISCONNECTED"), 0u);
}

// With Fault::close the emulator drops the connection. The hash fails with 1588, leaves cap at 32,
// and logs one notice plus its step line. The second failing call adds a second notice, showing
// one notice per failure, while the status check adds none. Once the fault is cleared,
// cb_reconnect_ restores the same handle and the hash succeeds.
TEST_F(AdapterErrors, ALostConnectionGives1588AndOneNoticePerFailure) {
    machine_->server().setFault(zelsim::Fault::close);
    uint8_t digest[32];
    uint32_t cap = sizeof digest;
    EXPECT_EQ(cb_hash_(h, reinterpret_cast<const uint8_t *>("abc"), 3, digest, &cap),
              ZEL_ADAPTER_ERR_CONNECTION);
    EXPECT_EQ(cap, 32u);  // untouched on failure
    EXPECT_EQ(countLines(disconnected()), 1u);
    EXPECT_EQ(countLines("zel_enc_adapter_hash failed! fd = "), 1u);

    keypair *record = nullptr;
    EXPECT_EQ(cb_get_sign_keypair_(h, "T001", &record), ZEL_ADAPTER_ERR_CONNECTION);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(countLines(disconnected()), 2u);

    EXPECT_NE(cb_is_connected_(h), 1);
    EXPECT_EQ(countLines(disconnected()), 2u);  // status checks report, they do not announce

    machine_->server().setFault(zelsim::Fault::none);
    EXPECT_EQ(cb_reconnect_(h), 0);
    EXPECT_EQ(cb_hash_(h, reinterpret_cast<const uint8_t *>("abc"), 3, digest, &cap), 0);
}

// ZEL_Set_RecvTimeout applies only to connections made after it, so this test uses a new handle,
// quick, rather than h. Under Fault::stall the emulator never replies. The 20-second bound only
// shows that the call ends instead of hanging. Setting 30 afterwards keeps later tests'
// connections off the one-second time-out.
TEST_F(AdapterErrors, AMachineThatStopsAnsweringGives1588AfterTheReceiveTimeOut) {
    ASSERT_EQ(ZEL_Set_RecvTimeout(1), 0);  // for connections made from now on
    void *quick = connect();
    ASSERT_NE(quick, nullptr);
    machine_->server().setFault(zelsim::Fault::stall);
    uint8_t digest[32];
    uint32_t cap = sizeof digest;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cb_hash_(quick, reinterpret_cast<const uint8_t *>("abc"), 3, digest, &cap),
              ZEL_ADAPTER_ERR_CONNECTION);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));  // not for ever
    EXPECT_EQ(countLines(disconnected()), 1u);
    ZEL_Set_RecvTimeout(30);
}

namespace {

// The pending cause, taken as the key service takes it.
std::string takenCause() {
    char text[200];
    // cb_take_reason_ returns the length it wrote, so building the string from that length gives
    // "" when no cause is pending.
    const uint32_t length = cb_take_reason_(text, sizeof text);
    return std::string(text, length);
}

}  // namespace

// Each ZelApi result and machine status has the words the key service passes to its client; a
// length ZelApi refuses is named by what the operation limits.
TEST(AdapterFailureCauses, LibraryResultsAndMachineStatusesAreNamed) {
    // Each case feeds noteLibraryResult a step and a result directly. ZEL_ERR_LENGTH is worded by
    // step: sign, random, hash, or a generic text for any other step. Statuses 2 and 0x8002 both
    // read as a failed verification. Unknown status 77 and library code -40 are named by their
    // number. The second take must be empty, since taking clears the cause.
    struct Case {
        const char *step;
        int32_t ret;
        const char *cause;
    } cases[] = {
        {"zel_enc_adapter_sign_client", ZEL_ERR_LENGTH,
         "data is empty or longer than a cipher machine signs (7168 octets)"},
        {"zel_enc_adapter_random_gen", ZEL_ERR_LENGTH,
         "len must be 2 to 1998 characters on a cipher machine"},
        {"zel_enc_adapter_hash", ZEL_ERR_LENGTH, "data is empty: a cipher machine hashes 1 octet or more"},
        {"another step", ZEL_ERR_LENGTH, "a length is outside what the cipher machine takes"},
        {"zel_enc_adapter_hash", ZEL_ERR_TIMEOUT, "the cipher machine did not answer in time"},
        {"zel_enc_adapter_hash", ZEL_ERR_PACKET,
         "the request or its answer is longer than the cipher machine's frame (8204 octets)"},
        {"zel_enc_adapter_sign_keypair_get_client", ZEL_ERR_LABEL_LEN,
         "the key index is longer than a cipher machine's key label (16 characters)"},
        {"zel_enc_adapter_verify", 2, "signature does not verify"},
        {"zel_enc_adapter_verify", 0x8002, "signature does not verify"},
        {"zel_enc_adapter_skey_get_c", 19,
         "the cipher key does not decrypt with the trader's key on the cipher machine (C3 check failed)"},
        {"zel_enc_adapter_sign_client", 33, "the cipher machine has no key for this key index"},
        {"zel_enc_adapter_sign_client", 77, "the cipher machine answered with status 77"},
        {"zel_enc_adapter_sign_client", -40, "the cipher-machine library refused the call (-40)"},
    };
    for (const Case &c : cases) {
        zel_adapter::noteLibraryResult(c.step, c.ret);
        EXPECT_EQ(takenCause(), c.cause) << c.step << " " << c.ret;
        EXPECT_EQ(takenCause(), "") << "taking clears it";
    }
    // A short buffer gets the start of the text, always terminated.
    zel_adapter::noteLibraryResult("zel_enc_adapter_verify", 2);
    char text[10];
    EXPECT_EQ(cb_take_reason_(text, sizeof text), 9u);
    EXPECT_STREQ(text, "signature");
}

// Through the adapter: what it refuses itself and what the machine or ZelApi refuse.
TEST_F(AdapterErrors, RefusalsNameTheirCause) {
    // The 7169 octets are one more than the 7168 a machine signs. The hash case reuses this buffer
    // with length 0.
    const Bytes big(7169, 'x');
    keypair *pair = nullptr;
    // The sign case needs a real key-pair record. It is freed after the cases and before the
    // connection fault.
    ASSERT_EQ(cb_get_sign_keypair_(h, "T001", &pair), 0);
    uint8_t out[128];
    char text[64];
    struct Case {
        const char *cause;
        std::function<int32_t()> call;
    } cases[] = {
        {"len 7 is odd: a cipher machine draws whole octets, 2 characters each",
         [&] { return cb_gen_random_(h, 7, text); }},
        {"len must be 2 to 1998 characters on a cipher machine",
         [&] { return cb_gen_random_(h, 2000, reinterpret_cast<char *>(out)); }},
        {"data is empty or longer than a cipher machine signs (7168 octets)",
         [&] {
             uint32_t cap = sizeof out;
             return cb_sign_(h, pair, big.data(), static_cast<uint32_t>(big.size()), out, &cap);
         }},
        {"data is empty: a cipher machine hashes 1 octet or more",
         [&] {
             uint32_t cap = 32;
             return cb_hash_(h, big.data(), 0, out, &cap);
         }},
        {"the key index is longer than a cipher machine's key label (16 characters)",
         [&] {
             keypair *none = nullptr;
             return cb_get_sign_keypair_(h, "T0123456789abcdef", &none);
         }},
        {"the cipher key does not decrypt with the trader's key on the cipher machine (C3 check failed)",
         [&] {
             uint32_t cap = sizeof text;
             return cb_get_skey_(h, "T001", "00112233", 8, text, &cap);
         }},
    };
    for (const Case &c : cases) {
        // Only a nonzero result is checked here because the codes differ: the odd length is
        // refused by the adapter itself, and the others by ZelApi or the machine. The cause text
        // is what this test judges.
        EXPECT_NE(c.call(), 0) << c.cause;
        EXPECT_EQ(takenCause(), c.cause);
    }
    EXPECT_EQ(cb_free_sign_keypair_(h, pair), 0);

    // A dropped connection has its own cause. Clearing the fault afterwards leaves the emulator
    // serving normally.
    machine_->server().setFault(zelsim::Fault::close);
    uint32_t cap = 32;
    EXPECT_EQ(cb_hash_(h, big.data(), 3, out, &cap), ZEL_ADAPTER_ERR_CONNECTION);
    EXPECT_EQ(takenCause(), "the cipher machine closed the connection");
    machine_->server().setFault(zelsim::Fault::none);
}
