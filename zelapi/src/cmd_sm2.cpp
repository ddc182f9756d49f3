// SM2 operations: signing and verification, encryption and decryption, session keys and key pairs,
// with keys stored on the machine (named by a label) or passed in as key texts.
#include <ctime>

#include "commands.h"
#include "replies.h"
#include "zelapi/zel_api.h"

#include "platform/clock.h"

namespace zel {

namespace {

// Two-character command texts. Key-text and label forms share kSign, kDecrypt and
// kConfirmSessionKey, and differ only in the fields they send.
const CommandCode kSign = textCode("74");
const CommandCode kVerify = textCode("75");
const CommandCode kEncrypt = textCode("77");
const CommandCode kDecrypt = textCode("78");
const CommandCode kGenSessionKey = textCode("72");
const CommandCode kConfirmSessionKey = textCode("73");
const CommandCode kPublicKey = textCode("QQ");
const CommandCode kGenKeyPair = textCode("QN");
const CommandCode kPri2Dek = textCode("69");
const CommandCode kDek2Puk = textCode("68");

// The checks both signing forms share, in the order callers see them.
int32_t checkSignArgs(int32_t mode, const char *pubKey, int32_t pubKeyLen, const unsigned char *data,
                      int32_t dataLen, const unsigned char *sig, const int32_t *sigLen) {
    // Pointers come first, then the data length range, then the mode. The public key is only
    // examined in mode 1, so mode 0 callers may pass a null pubKey and any pubKeyLen.
    if (!data || !sig || !sigLen) return kErrNull;
    // kMaxSignData bounds both modes here; the exact 32 that mode 0 needs is checked later by each
    // caller. So mode 0 with 20 octets reports kErrDigestLength, while 0 octets reports
    // kErrLength.
    if (dataLen < 1 || dataLen > kMaxSignData) return kErrLength;
    if (mode != 0 && mode != 1) return kErrSelector;
    if (mode == 1 && !pubKey) return kErrNull;
    if (mode == 1 && keyLengthWrong(pubKeyLen)) return kErrLength;
    return 0;
}

// Mode 0 sends '0' and exactly 32 octets with no count, so callers must confirm dataLen == 32
// first. Mode 1 sends '1', the default user id, the public key block, then the counted data.
void putSignData(Packet &p, int32_t mode, const char *pubKey, const unsigned char *data, int32_t dataLen) {
    if (mode == 0) {
        p.ch('0').bytes(data, 32);
    } else {
        p.ch('1').defaultUserId().keyBlock(pubKey).d4(dataLen).bytes(data, static_cast<size_t>(dataLen));
    }
}

int32_t signWithLabel(int32_t sock, const char *label, int32_t mode, const char *pubKey, int32_t pubKeyLen,
                      const unsigned char *data, int32_t dataLen, unsigned char *sig, int32_t *sigLen) {
    // A null label is reported before any shared check, so it takes precedence over a bad mode or
    // length.
    if (!label) return kErrNull;
    if (int32_t rc = checkSignArgs(mode, pubKey, pubKeyLen, data, dataLen, sig, sigLen)) return rc;
    // The label length is checked before the mode 0 digest length, so a too-long label with a
    // 20-octet digest gives kErrLabelLength.
    if (labelTooLong(label)) return kErrLabelLength;
    if (mode == 0 && dataLen != 32) return kErrDigestLength;
    Packet p;
    putSignData(p, mode, pubKey, data, dataLen);
    // The stored key is named by the label with "000". Decryption, confirmation and PRI2DEK pass
    // "001" in the same kind of field, and the public-key lookup chooses between the two by
    // selector.
    p.keyField(label, "000");
    if (int32_t rc = p.exchange(sock, kSign)) return rc;
    auto r = p.fields();
    return readCounted(r, CountField::d4, sig, sigLen);
}

int32_t decryptWithLabel(int32_t sock, const char *label, const unsigned char *cipher, int32_t cipherLen,
                         unsigned char *out, int32_t *outLen) {
    if (!label || !cipher || !out || !outLen) return kErrNull;
    // cipherLen must be 1..6000. The required plaintext capacity is cipherLen - 104, computed in
    // 64 bits: 200 octets of cipher need 96, and at 104 octets or fewer the bound is zero or
    // negative.
    if (cipherLen < 1 || cipherLen > 6000) return kErrLength;
    if (capacityBelow(outLen, int64_t{cipherLen} - 104)) return kErrBuffer;
    if (labelTooLong(label)) return kErrLabelLength;
    Packet p;
    // Fields: '1', the label key field with "001", then the counted cipher.
    p.ch('1').keyField(label, "001").d4(cipherLen).bytes(cipher, static_cast<size_t>(cipherLen));
    // Only the reply is flagged, with kSecretReply; the request holds only the label and cipher.
    if (int32_t rc = p.exchange(sock, kDecrypt, kSecretReply)) return rc;
    auto r = p.fields();
    return readCounted(r, CountField::d4, out, outLen);
}

int32_t confirmWithLabel(int32_t sock, const char *label, const char *cipherHex, int32_t cipherHexLen,
                         char *token, int32_t *tokenLen, unsigned char *kcv) {
    if (!label || !cipherHex || !token || !tokenLen || !kcv) return kErrNull;
    // cipherHexLen must be 1..256 characters, sent as cipherHexLen / 2 octets. 130 characters
    // become 65 octets; an odd 131 also gives 65, with the last character not sent; 1 gives an
    // empty field.
    if (cipherHexLen < 1 || cipherHexLen > 256) return kErrLength;
    if (capacityBelow(tokenLen, 33)) return kErrBuffer;
    if (labelTooLong(label)) return kErrLabelLength;
    const size_t octets = static_cast<size_t>(cipherHexLen) / 2;
    Packet p;
    // Label form: a leading zero field, the label key field, the counted octets, then 'X'.
    // ZEL_SM2_ConfirmSessionKey puts the private key block in place of the first two fields.
    p.d4(0).keyField(label, "001").d4(static_cast<long>(octets)).hexAsBytes(cipherHex, octets).ch('X');
    if (int32_t rc = p.exchange(sock, kConfirmSessionKey)) return rc;
    auto r = p.fields();
    return readTokenAndCheckValue(r, false, token, tokenLen, kcv);
}

int32_t publicKeyWithLabel(int32_t sock, const char *label, int32_t selector, char *pubKey,
                           int32_t *pubKeyLen) {
    if (!label || !pubKey || !pubKeyLen) return kErrNull;
    // Selector 0 sends "000" with the label and 1 sends "001". Any other value is refused before
    // the capacity check.
    if (selector < 0 || selector > 1) return kErrSelector;
    if (capacityBelow(pubKeyLen, kKeyHexLength)) return kErrBuffer;
    if (labelTooLong(label)) return kErrLabelLength;
    Packet p;
    p.keyField(label, selector == 0 ? "000" : "001");
    if (int32_t rc = p.exchange(sock, kPublicKey)) return rc;
    auto r = p.fields();
    return readPublicKey(r, pubKey, pubKeyLen);
}

int32_t pri2dekWithLabel(int32_t sock, const char *label, const unsigned char *data, int32_t dataLen,
                         const char *token, int32_t tokenLen, unsigned char *out, int32_t *outLen) {
    if (!label || !data || !token || !out || !outLen) return kErrNull;
    // The token must be exactly 33 characters with no NUL among them, so a 32-character token or a
    // tokenLen of 34 gives kErrLength. The 33 characters are sent without a terminator, last in
    // the request.
    if (tokenLen != 33 || boundedLength(token, 33) != 33) return kErrLength;
    if (dataLen < 1) return kErrLength;
    // Same capacity rule as decryption: dataLen - 104, so 300 octets need 196. No upper bound on
    // dataLen is applied here.
    if (capacityBelow(outLen, int64_t{dataLen} - 104)) return kErrBuffer;
    if (labelTooLong(label)) return kErrLabelLength;
    Packet p;
    p.ch('1').keyField(label, "001").d4(dataLen).bytes(data, static_cast<size_t>(dataLen)).bytes(token, 33);
    if (int32_t rc = p.exchange(sock, kPri2Dek)) return rc;
    auto r = p.fields();
    return readCounted(r, CountField::d4, out, outLen);
}

}  // namespace

}  // namespace zel

using namespace zel;

extern "C" {

ZEL_API int32_t ZEL_SM2_Sign_C(int32_t sock, const char *label, int32_t mode, const char *pubKey,
                               int32_t pubKeyLen, const unsigned char *data, int32_t dataLen,
                               unsigned char *sig, int32_t *sigLen) {
    return signWithLabel(sock, label, mode, pubKey, pubKeyLen, data, dataLen, sig, sigLen);
}

ZEL_API int32_t ZEL_SM2_Sign_VEL(int32_t sock, int32_t mode, const char *pubKey, int32_t pubKeyLen,
                                 const unsigned char *data, int32_t dataLen, unsigned char *sig,
                                 int32_t *sigLen) {
    // The _VEL forms pass the fixed label kVelLabel into the shared helper, so they go through the
    // same checks and request layout as the _C forms.
    return signWithLabel(sock, kVelLabel, mode, pubKey, pubKeyLen, data, dataLen, sig, sigLen);
}

ZEL_API int32_t ZEL_SM2_Sign(int32_t sock, const char *priKey, int32_t priKeyLen, int32_t mode,
                             const char *pubKey, int32_t pubKeyLen, const unsigned char *data,
                             int32_t dataLen, unsigned char *sig, int32_t *sigLen) {
    // A null private key is reported before the shared checks; its length is checked only after
    // them.
    if (!priKey) return kErrNull;
    if (int32_t rc = checkSignArgs(mode, pubKey, pubKeyLen, data, dataLen, sig, sigLen)) return rc;
    if (keyLengthWrong(priKeyLen)) return kErrLength;
    if (mode == 0 && dataLen != 32) return kErrDigestLength;
    // This key-text form requires 72 octets of signature capacity before sending.
    if (capacityBelow(sigLen, 72)) return kErrBuffer;
    Packet p;
    putSignData(p, mode, pubKey, data, dataLen);
    // externalKeyField and the private key block replace the label key field of the stored-key
    // form, after the same sign data.
    p.externalKeyField().keyBlock(priKey);
    // kSecretRequest is passed with this request, which contains the private key block.
    if (int32_t rc = p.exchange(sock, kSign, kSecretRequest)) return rc;
    auto r = p.fields();
    return readCounted(r, CountField::d4, sig, sigLen);
}

ZEL_API int32_t ZEL_SM2_Verify(int32_t sock, const char *pubKey, int32_t pubKeyLen, int32_t mode,
                               const unsigned char *data, int32_t dataLen, const unsigned char *sig,
                               int32_t sigLen) {
    if (!pubKey || !sig) return kErrNull;
    // The check order differs from signing: null pubKey and sig, sigLen 1..72, mode, key length,
    // then null data and the length rule for the chosen mode.
    if (sigLen < 1 || sigLen > 72) return kErrLength;
    if (mode < 0 || mode > 1) return kErrSelector;
    if (keyLengthWrong(pubKeyLen)) return kErrLength;
    if (!data) return kErrNull;
    if (mode == 1 && (dataLen < 1 || dataLen > kMaxSignData)) return kErrLength;
    // A digest shorter than 32 octets would be read past its end.
    if (mode == 0 && dataLen != 32) return kErrDigestLength;
    Packet p;
    // The request opens with the counted signature, then the data in the chosen mode, and ends
    // with the public key. In mode 1 the key is not placed between the user id and the data as it
    // is in signing.
    p.d4(sigLen).bytes(sig, static_cast<size_t>(sigLen));
    if (mode == 0) {
        p.ch('0').bytes(data, 32);
    } else {
        p.ch('1').defaultUserId().d4(dataLen).bytes(data, static_cast<size_t>(dataLen));
    }
    p.keyBlock(pubKey);
    // No reply fields are read: the exchange result is the verification result.
    return p.exchange(sock, kVerify);
}

ZEL_API int32_t ZEL_SM2_Encrypt(int32_t sock, const char *pubKey, int32_t pubKeyLen,
                                const unsigned char *data, int32_t dataLen, unsigned char *out,
                                int32_t *outLen) {
    if (!pubKey || !data || !out || !outLen) return kErrNull;
    // Plaintext must be 1..5120 octets; the output capacity must be dataLen + 112, so 100 octets
    // need 212.
    if (dataLen < 1 || dataLen > 5120) return kErrLength;
    if (keyLengthWrong(pubKeyLen)) return kErrLength;
    if (capacityBelow(outLen, int64_t{dataLen} + 112)) return kErrBuffer;
    Packet p;
    p.ch('1').keyBlock(pubKey).d4(dataLen).bytes(data, static_cast<size_t>(dataLen));
    if (int32_t rc = p.exchange(sock, kEncrypt, kSecretRequest)) return rc;
    auto r = p.fields();
    return readCounted(r, CountField::d4, out, outLen);
}

ZEL_API int32_t ZEL_SM2_Decrypt(int32_t sock, const char *priKey, int32_t priKeyLen,
                                const unsigned char *cipher, int32_t cipherLen, unsigned char *out,
                                int32_t *outLen) {
    if (!priKey || !cipher || !out || !outLen) return kErrNull;
    if (cipherLen < 1 || cipherLen > 6000) return kErrLength;
    if (keyLengthWrong(priKeyLen)) return kErrLength;
    if (capacityBelow(outLen, int64_t{cipherLen} - 104)) return kErrBuffer;
    Packet p;
    p.ch('1').externalKeyField().keyBlock(priKey).d4(cipherLen).bytes(cipher, static_cast<size_t>(cipherLen));
    // Both flags are passed: the request carries the private key block and the reply carries the
    // plaintext.
    if (int32_t rc = p.exchange(sock, kDecrypt, kSecretRequest | kSecretReply)) return rc;
    auto r = p.fields();
    return readCounted(r, CountField::d4, out, outLen);
}

ZEL_API int32_t ZEL_SM2_Decrypt_C(int32_t sock, const char *label, const unsigned char *cipher,
                                  int32_t cipherLen, unsigned char *out, int32_t *outLen) {
    return decryptWithLabel(sock, label, cipher, cipherLen, out, outLen);
}

ZEL_API int32_t ZEL_SM2_Decrypt_VEL(int32_t sock, const unsigned char *cipher, int32_t cipherLen,
                                    unsigned char *out, int32_t *outLen) {
    return decryptWithLabel(sock, kVelLabel, cipher, cipherLen, out, outLen);
}

ZEL_API int32_t ZEL_SM2_ConfirmSessionKey_C(int32_t sock, const char *label, const char *cipherHex,
                                            int32_t cipherHexLen, char *token, int32_t *tokenLen,
                                            unsigned char *kcv) {
    return confirmWithLabel(sock, label, cipherHex, cipherHexLen, token, tokenLen, kcv);
}

ZEL_API int32_t ZEL_SM2_ConfirmSessionKey_VEL(int32_t sock, const char *cipherHex, int32_t cipherHexLen,
                                              char *token, int32_t *tokenLen, unsigned char *kcv) {
    return confirmWithLabel(sock, kVelLabel, cipherHex, cipherHexLen, token, tokenLen, kcv);
}

ZEL_API int32_t ZEL_SM2_ConfirmSessionKey(int32_t sock, const char *priKey, int32_t priKeyLen,
                                          const char *cipherHex, int32_t cipherHexLen, char *token,
                                          int32_t *tokenLen, unsigned char *kcv) {
    if (!priKey || !cipherHex || !token || !tokenLen || !kcv) return kErrNull;
    if (keyLengthWrong(priKeyLen)) return kErrLength;
    // Here cipherHexLen only needs to be positive; an odd length drops the last character, as in
    // the label form.
    if (cipherHexLen < 1) return kErrLength;
    if (capacityBelow(tokenLen, 33)) return kErrBuffer;
    const size_t octets = static_cast<size_t>(cipherHexLen) / 2;
    Packet p;
    // Fields: the private key block, the counted octets converted from the hex text, then 'X'.
    p.keyBlock(priKey).d4(static_cast<long>(octets)).hexAsBytes(cipherHex, octets).ch('X');
    if (int32_t rc = p.exchange(sock, kConfirmSessionKey, kSecretRequest)) return rc;
    auto r = p.fields();
    return readTokenAndCheckValue(r, false, token, tokenLen, kcv);
}

ZEL_API int32_t ZEL_SM2_GenSessionKey(int32_t sock, const char *pubKey, int32_t pubKeyLen, char *cipherHex,
                                      int32_t *cipherHexLen, char *token, int32_t *tokenLen,
                                      unsigned char *kcv) {
    if (!pubKey || !cipherHex || !cipherHexLen || !token || !tokenLen || !kcv) return kErrNull;
    if (keyLengthWrong(pubKeyLen)) return kErrLength;
    // cipherHex must have room for 248 characters and token for 33; both capacities are checked
    // before any exchange.
    if (capacityBelow(cipherHexLen, 248) || capacityBelow(tokenLen, 33)) return kErrBuffer;
    Packet p;
    // The request is the public key block followed by 'X'; readSessionKey fills cipherHex, token
    // and kcv from one reply.
    p.keyBlock(pubKey).ch('X');
    if (int32_t rc = p.exchange(sock, kGenSessionKey)) return rc;
    auto r = p.fields();
    return readSessionKey(r, cipherHex, cipherHexLen, token, tokenLen, kcv);
}

ZEL_API int32_t ZEL_SM2_Get_PublicKey_C(int32_t sock, const char *label, int32_t selector, char *pubKey,
                                        int32_t *pubKeyLen) {
    return publicKeyWithLabel(sock, label, selector, pubKey, pubKeyLen);
}

ZEL_API int32_t ZEL_SM2_Get_PublicKey_VEL(int32_t sock, int32_t selector, char *pubKey, int32_t *pubKeyLen) {
    return publicKeyWithLabel(sock, kVelLabel, selector, pubKey, pubKeyLen);
}

ZEL_API int32_t ZEL_SM2_GenKeyPair(int32_t sock, char *priKey, int32_t *priKeyLen, char *pubKey,
                                   int32_t *pubKeyLen) {
    if (!priKey || !priKeyLen || !pubKey || !pubKeyLen) return kErrNull;
    if (capacityBelow(priKeyLen, kKeyHexLength) || capacityBelow(pubKeyLen, kKeyHexLength)) return kErrBuffer;
    std::tm now{};
    // The request carries the client's local date, taken from the system clock at the time of the
    // call.
    platform::localTime(std::time(nullptr), &now);
    // std::tm counts years from 1900 and months from 0, hence the adjustments.
    const long year = 1900L + now.tm_year, month = now.tm_mon + 1, day = now.tm_mday;
    Packet p;
    // Fields: 256, the external key field, the year modulo 10000, month, day, then the text "9999"
    // followed by the same month and day again.
    p.d4(256).externalKeyField().d4(year % 10000).d2(month).d2(day).text("9999").d2(month).d2(day);
    // Only the reply is flagged, since it carries the new private key.
    if (int32_t rc = p.exchange(sock, kGenKeyPair, kSecretReply)) return rc;
    auto r = p.fields();
    // readKeyPair writes both key texts, each checked up front against kKeyHexLength.
    return readKeyPair(r, priKey, priKeyLen, pubKey, pubKeyLen);
}

ZEL_API int32_t ZEL_SM2_PRI2DEK_C(int32_t sock, const char *label, const unsigned char *data, int32_t dataLen,
                                  const char *token, int32_t tokenLen, unsigned char *out, int32_t *outLen) {
    return pri2dekWithLabel(sock, label, data, dataLen, token, tokenLen, out, outLen);
}

ZEL_API int32_t ZEL_SM2_PRI2DEK_VEL(int32_t sock, const unsigned char *data, int32_t dataLen,
                                    const char *token, int32_t tokenLen, unsigned char *out,
                                    int32_t *outLen) {
    return pri2dekWithLabel(sock, kVelLabel, data, dataLen, token, tokenLen, out, outLen);
}

ZEL_API int32_t ZEL_SM2_DEK2PUK(int32_t sock, const char *token, int32_t tokenLen, const unsigned char *text,
                                int32_t textLen, const char *pubKey, int32_t pubKeyLen, unsigned char *out,
                                int32_t *outLen) {
    if (!token || !text || !pubKey || !out || !outLen) return kErrNull;
    if (tokenLen != 33 || boundedLength(token, 33) != 33) return kErrNull;
    if (keyLengthWrong(pubKeyLen)) return kErrLength;
    if (textLen < 1) return kErrLength;
    // The output capacity must be textLen + 112, so 100 octets of text need 212.
    if (capacityBelow(outLen, int64_t{textLen} + 112)) return kErrBuffer;
    Packet p;
    // The token goes first as 33 octets without a terminator, then the counted text, '1' and the
    // public key block.
    p.bytes(token, 33).d4(textLen).bytes(text, static_cast<size_t>(textLen)).ch('1').keyBlock(pubKey);
    if (int32_t rc = p.exchange(sock, kDek2Puk, kSecretRequest)) return rc;
    auto r = p.fields();
    return readCounted(r, CountField::d4, out, outLen);
}

}  // extern "C"
