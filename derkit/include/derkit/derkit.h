/* derkit: the DER codec library of the key service.
 *
 * A flat C interface: DER primitives over the Anybuf record, the key, signature and ciphertext
 * encodings the adapters exchange, and the text helpers (base64, PEM, GB2312 / Unicode / UTF-8).
 *
 * Conventions that hold for every function below:
 *  - Results are 0 on success, otherwise one of the statuses listed at the end of this header.
 *  - Anybuf and ObjectId objects returned through out-parameters are new heap objects owned by
 *    the caller and released with ASN1_FreeAnybuf / ASN1_FreeObjectID.
 *  - Outputs written into caller buffers without a capacity argument need the room stated at each
 *    function; decoders never write more than their input holds, and the fixed-size SM2 values
 *    never more than 32 octets each.
 *  - Decoders accept any bytes: whatever lengths an input claims, nothing is read past it.
 */
#ifndef DERKIT_DERKIT_H
#define DERKIT_DERKIT_H

#include <stdint.h>

#if defined(_WIN32)
#define DERKIT_API __declspec(dllexport)
#else
#define DERKIT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Status codes
 * ------------------------------------------------------------------------------------------- */
#define ASN1_OK 0
#define ASN1_ERR_NULL_ARG ((int32_t)0xA0000005u)   /* a required pointer is null */
#define ASN1_ERR_NO_MEMORY ((int32_t)0xA000000Eu)  /* list building ran out of memory */
#define ASN1_ERR_FORM (-1)        /* bad length form, member overrun, value too long, no memory */
#define ASN1_ERR_LENGTH (-2)      /* identifier + length + content differ from the given length */
#define ASN1_ERR_TIME_NEGATIVE (-4)
#define ASN1_ERR_TIME_TEXT (-5)
#define ASN1_ERR_TAG (-7)
#define ASN1_ERR_CONVERT (-7000)
#define ASN1_ERR_WRITE_MEMORY 1001
#define ASN1_ERR_NODE_MEMORY 1002
#define ASN1_ERR_MEMBER1 1001     /* key decoders: a required member is missing */
#define ASN1_ERR_MEMBER2 1002
#define ASN1_ERR_MEMBER3 1003
#define ASN1_ERR_SCALAR_LONG 1004 /* an SM2 scalar longer than 32 octets */

/* ---------------------------------------------------------------------------------------------
 * Records
 * ------------------------------------------------------------------------------------------- */

/* One DER element (identifier, length and content) or one value (content only); also one node of
 * a list chained through next. Each node owns its bytes. */
typedef struct Anybuf {
    unsigned char *bytes;
    uint32_t length;
    uint32_t unused_bits; /* BIT STRING unused-bits count; 0 otherwise */
    int32_t storage;      /* carried along, never interpreted */
    uint32_t tag;
    struct Anybuf *next;
    struct Anybuf *prev;
} Anybuf;

/* An object identifier held as its encoded content octets. */
typedef struct ObjectId {
    int32_t kind; /* 6 */
    unsigned char *bytes;
    uint32_t length;
    uint32_t unused_bits;
    int32_t storage;
    uint32_t tag;
    struct ObjectId *next;
    struct ObjectId *prev;
} ObjectId;

typedef struct EccPublicKeyRecord {
    uint32_t bits; /* written as 256 */
    unsigned char x[32];
    unsigned char y[32];
} EccPublicKeyRecord;

typedef struct EccPrivateKeyRecord {
    uint32_t bits; /* written as 256 */
    unsigned char k[32];
} EccPrivateKeyRecord;

/* Values are left-aligned in their fields with zeros after them; a public exponent of at most
 * three octets is placed by QPDecode* so that it ends at the field's fourth octet. */
typedef struct RsaPublicKeyRecord {
    unsigned char n[512];
    unsigned char e[512];
} RsaPublicKeyRecord;

typedef struct RsaPrivateKeyRecord {
    unsigned char n[512];
    unsigned char e[512];
    unsigned char d[512];
    unsigned char p[256];
    unsigned char q[256];
    unsigned char dp[256];
    unsigned char dq[256];
    unsigned char qinv[256];
} RsaPrivateKeyRecord;

/* ---------------------------------------------------------------------------------------------
 * Text and character-set helpers
 * ------------------------------------------------------------------------------------------- */

/* out_text needs 4 * ceil(data_len / 3) + 1 octets. Always 0. */
DERKIT_API int32_t base64_encode(const unsigned char *data, uint32_t data_len, char *out_text);
/* out_data needs 3 * (strlen(text) / 4) octets. CR and LF are skipped; -1 on any other
 * character outside the alphabet. */
DERKIT_API int32_t base64_decode(const char *text, unsigned char *out_data, uint32_t *out_len);
/* out_text needs header + footer + the base64 text with CR LF every 64 characters, plus a NUL.
 * header_line and footer_line are complete NUL-terminated lines; null or empty writes none. */
DERKIT_API int32_t DER2PEM_data_format(const unsigned char *der, uint32_t der_len, char *out_text,
                                       uint32_t *out_len, const char *header_line,
                                       const char *footer_line);
/* out_der needs 3 * (text_len / 4) octets. */
DERKIT_API int32_t PEM2DER_data_format(const char *text, uint32_t text_len, unsigned char *out_der,
                                       uint32_t *out_len);

/* GB2312 code (first octet * 256 + second) to Unicode; U+FFFD for a code outside GB2312. */
DERKIT_API uint32_t ctouni(uint32_t gb_code);
/* Unicode to GB2312 code; 0 when the character is not in GB2312. */
DERKIT_API uint32_t unitoc(uint32_t code_point);
/* Decodes one UTF-8 sequence (up to six octets). Returns the octets consumed, 0 when
 * available_len <= 0, -1 truncated, -2 bad lead octet, -3 bad continuation, -4 overlong. */
DERKIT_API int32_t utf8ToUni(const unsigned char *utf8, int32_t available_len,
                             uint32_t *out_code_point);
/* Encodes one code point; out null returns the count only. -1 when capacity is too small or the
 * value has more than 31 bits. */
DERKIT_API int32_t uniToUTF8(unsigned char *out, int32_t capacity, uint32_t code_point);
/* out_gb needs utf8_len octets. Characters outside GB2312 pass as the first octet of their
 * sequence (so ASCII is unchanged). */
DERKIT_API void utf8sToZhs(const unsigned char *utf8, uint32_t utf8_len, unsigned char *out_gb,
                           uint32_t *out_len);
/* out_utf8 needs 3 * (gb_len / 2) octets. Input is read as two-octet codes only. */
DERKIT_API void zhsToUtf8s(const unsigned char *gb, uint32_t gb_len, unsigned char *out_utf8,
                           uint32_t *out_len);
/* The first two octets as a big-endian 16-bit value; 0 when fewer than two are given. */
DERKIT_API uint32_t zhToWc(const unsigned char *two_octets, int32_t count);
/* Writes value big-endian into two octets, sets *out_len to 2, returns the high octet. */
DERKIT_API int32_t wcToZh(unsigned char *out_two_octets, uint32_t *out_len, uint32_t value);

/* ---------------------------------------------------------------------------------------------
 * DER primitives: buffers and lists
 * ------------------------------------------------------------------------------------------- */
DERKIT_API int32_t ASN1_CreateAnybuf(const unsigned char *bytes, uint32_t len, uint32_t type,
                                     Anybuf **out);
DERKIT_API int32_t ASN1_CreateSequence(const Anybuf *element, Anybuf **out);
DERKIT_API int32_t ASN1_CreateSet(const Anybuf *element, Anybuf **out);
DERKIT_API int32_t ASN1_AddSequence(const Anybuf *element, Anybuf *list);
DERKIT_API int32_t ASN1_AddSet(const Anybuf *element, Anybuf *list);
/* Frees the node, its bytes and every node after it; null is ignored. */
DERKIT_API void ASN1_FreeAnybuf(Anybuf *node);
DERKIT_API void ASN1_FreeSequence(Anybuf *list);
DERKIT_API void ASN1_FreeSet(Anybuf *list);
DERKIT_API void ASN1_FreeObjectID(ObjectId *oid);
/* Releases a block that derkit allocated for the caller (Asn1LowIntToChar's outputs). */
DERKIT_API void ASN1_FreeBytes(void *block);

/* ---------------------------------------------------------------------------------------------
 * DER primitives: constructed values
 * ------------------------------------------------------------------------------------------- */
DERKIT_API int32_t ASN1_WriteSequence(const Anybuf *list, Anybuf **out);
DERKIT_API int32_t ASN1_WriteSet(const Anybuf *list, Anybuf **out);
DERKIT_API int32_t ASN1_ReadSequence(const Anybuf *element, Anybuf **out_list);
DERKIT_API int32_t ASN1_ReadSet(const Anybuf *element, Anybuf **out_list);
DERKIT_API int32_t ASN1_WriteSequenceFromDERBytes(const unsigned char *der, uint32_t len,
                                                  Anybuf **out_list);
DERKIT_API int32_t ASN1_WriteSetFromDERData(const unsigned char *der, uint32_t len,
                                            Anybuf **out_list);

/* ---------------------------------------------------------------------------------------------
 * DER primitives: element writers. Value-node form, bytes form, and the wrap form that takes one
 * already encoded element and copies it unchanged.
 * ------------------------------------------------------------------------------------------- */
DERKIT_API int32_t ASN1_WriteBitString(const Anybuf *value, Anybuf **out);
DERKIT_API int32_t ASN1_WriteBitStringFromBytes(const unsigned char *bytes, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteBitStringFromDERBytes(const unsigned char *der, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteBmpString(const Anybuf *value, Anybuf **out);
DERKIT_API int32_t ASN1_WriteBmpStringFromBytes(const unsigned char *bytes, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteBmpStringFromDERBytes(const unsigned char *der, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteCharString(const Anybuf *value, Anybuf **out);
DERKIT_API int32_t ASN1_WriteCharStringFromBytes(const unsigned char *bytes, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteCharStringFromDERBytes(const unsigned char *der, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteIa5String(const Anybuf *value, Anybuf **out);
DERKIT_API int32_t ASN1_WriteIa5StringFromBytes(const unsigned char *bytes, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteIa5StringFromDERBytes(const unsigned char *der, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteIntegerArray(const Anybuf *value, Anybuf **out);
DERKIT_API int32_t ASN1_WriteIntegerArrayFromBytes(const unsigned char *bytes, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteIntegerArrayFromDERBytes(const unsigned char *der, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteOctetString(const Anybuf *value, Anybuf **out);
DERKIT_API int32_t ASN1_WriteOctetStringFromBytes(const unsigned char *bytes, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteOctetStringFromDERBytes(const unsigned char *der, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteUTF8String(const Anybuf *value, Anybuf **out);
DERKIT_API int32_t ASN1_WriteUTF8StringFromBytes(const unsigned char *bytes, uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteUTF8StringFromDERBytes(const unsigned char *der, uint32_t len, Anybuf **out);

/* Value form: BMPString (0x1E) when value->tag is 30, else PrintableString (0x13).
 * Bytes form: PrintableString when flag is non-zero, BMPString when it is 0. */
DERKIT_API int32_t ASN1_WritePrintableString(const Anybuf *value, Anybuf **out);
DERKIT_API int32_t ASN1_WritePrintableStringFromBytes(int32_t flag, const unsigned char *bytes,
                                                      uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WritePrintableStringFromDERBytes(const unsigned char *der, uint32_t len,
                                                         Anybuf **out);
DERKIT_API int32_t ASN1_WriteEnumerated(const Anybuf *value, Anybuf **out);
DERKIT_API int32_t ASN1_WriteObjectId(const ObjectId *oid, Anybuf **out);
DERKIT_API int32_t ASN1_WriteObjectIdFromData(int32_t kind, const unsigned char *bytes,
                                              uint32_t len, Anybuf **out);
DERKIT_API int32_t ASN1_WriteObjectIdFromDERBytes(const unsigned char *der, uint32_t len,
                                                  Anybuf **out);
/* [n] EXPLICIT around the node's octets; n is 0..30. */
DERKIT_API int32_t ASN1_WriteExplicit(const Anybuf *node, uint32_t n, Anybuf **out);
DERKIT_API int32_t ASN1_WriteExplicitFromData(uint32_t n, const unsigned char *bytes, uint32_t len,
                                              Anybuf **out);
DERKIT_API int32_t ASN1_WriteExplicitFromDERData(const unsigned char *der, uint32_t len,
                                                 Anybuf **out);
DERKIT_API int32_t ASN1_WriteInteger(uint32_t value, Anybuf **out);
/* Minimal big-endian octets of value with a sign octet when needed. Both outputs are new blocks
 * (the octets and a 32-bit count) released with ASN1_FreeBytes. */
DERKIT_API int32_t Asn1LowIntToChar(uint32_t value, unsigned char **out_bytes, uint32_t **out_len);
DERKIT_API int32_t ASN1_WriteBoolean(const unsigned char *value, Anybuf **out);
DERKIT_API int32_t ASN1_WriteNull(Anybuf **out);
DERKIT_API int32_t ASN1_WriteUtcTime(const int64_t *time_value, Anybuf **out);
DERKIT_API int32_t ASN1_WriteGeneralizedTime(const int64_t *time_value, Anybuf **out);
/* Re-tags one element as [n] (constructed for SEQUENCE and SET, else primitive); n is 0..30. */
DERKIT_API int32_t ASN1_WriteImplicit(const Anybuf *element, uint32_t n, Anybuf **out);

/* ---------------------------------------------------------------------------------------------
 * DER primitives: element readers. Each takes a node holding exactly one element. The ToBytes
 * forms need room for the whole content at out_bytes.
 * ------------------------------------------------------------------------------------------- */
DERKIT_API int32_t ASN1_ReadBitString(const Anybuf *element, Anybuf **out);
DERKIT_API int32_t ASN1_ReadBmpString(const Anybuf *element, Anybuf **out);
DERKIT_API int32_t ASN1_ReadCharString(const Anybuf *element, Anybuf **out);
DERKIT_API int32_t ASN1_ReadEnumerated(const Anybuf *element, Anybuf **out);
DERKIT_API int32_t ASN1_ReadIa5String(const Anybuf *element, Anybuf **out);
DERKIT_API int32_t ASN1_ReadIntegerArray(const Anybuf *element, Anybuf **out);
DERKIT_API int32_t ASN1_ReadOctetString(const Anybuf *element, Anybuf **out);
DERKIT_API int32_t ASN1_ReadPrintableString(const Anybuf *element, Anybuf **out);
DERKIT_API int32_t ASN1_ReadUTF8String(const Anybuf *element, Anybuf **out);

DERKIT_API int32_t ASN1_ReadBitStringToBytes(const Anybuf *element, unsigned char *out_bytes,
                                             uint32_t *out_len);
DERKIT_API int32_t ASN1_ReadCharStringToBytes(const Anybuf *element, unsigned char *out_bytes,
                                              uint32_t *out_len);
DERKIT_API int32_t ASN1_ReadIa5StringToBytes(const Anybuf *element, unsigned char *out_bytes,
                                             uint32_t *out_len);
DERKIT_API int32_t ASN1_ReadIntegerArrayToBytes(const Anybuf *element, unsigned char *out_bytes,
                                                uint32_t *out_len);
DERKIT_API int32_t ASN1_ReadOctetStringToBytes(const Anybuf *element, unsigned char *out_bytes,
                                               uint32_t *out_len);
DERKIT_API int32_t ASN1_ReadPrintableStringToBytes(const Anybuf *element, unsigned char *out_bytes,
                                                   uint32_t *out_len);
DERKIT_API int32_t ASN1_ReadUTF8StringToBytes(const Anybuf *element, unsigned char *out_bytes,
                                              uint32_t *out_len);
/* BMPString content as GB2312 text (at most the content length in octets). */
DERKIT_API int32_t ASN1_ReadBmpStringToBytes(const Anybuf *element, unsigned char *out_text,
                                             uint32_t *out_len);
DERKIT_API int32_t ASN1_ReadObjectId(const Anybuf *element, ObjectId **out);
DERKIT_API int32_t ASN1_ReadObjectIdToBytes(const Anybuf *element, unsigned char *out_bytes,
                                            uint32_t *out_len);
DERKIT_API int32_t ASN1_ReadInteger(const Anybuf *element, uint32_t *out_int);
DERKIT_API int32_t ASN1_ReadBoolean(const Anybuf *element, unsigned char *out_octet);
DERKIT_API int32_t ASN1_ReadUtcTime(const Anybuf *element, int64_t *out_time);
DERKIT_API int32_t ASN1_ReadGeneralizedTime(const Anybuf *element, int64_t *out_time);
/* The content of [n] EXPLICIT (one inner element, not split; the node's tag is the inner
 * element's) and the whole identifier octet. */
DERKIT_API int32_t ASN1_ReadExplicit(const Anybuf *element, Anybuf **out_inner, uint32_t *out_tag);
DERKIT_API int32_t ASN1_ReadExplicitToBytes(const Anybuf *element, unsigned char *out_bytes,
                                            uint32_t *out_len, uint32_t *out_tag);
/* Constructed: the list of member elements (null when empty). Primitive: one value node tagged
 * with the identifier octet, without its first content octet when the tag number is odd. */
DERKIT_API int32_t ASN1_ReadImplicit(const Anybuf *element, Anybuf **out, uint32_t *out_number);

/* Dotted decimal text to encoded content octets; returns their count (also in *out_len), 0 on
 * malformed text. out_bytes needs 5 octets per arc. */
DERKIT_API int32_t ASN1_OBJECT_a2d(unsigned char *out_bytes, uint32_t *out_len, const char *text,
                                   uint32_t text_len);

/* ---------------------------------------------------------------------------------------------
 * Key, signature and ciphertext encodings. Encoders write the DER into out (the caller gives
 * room for it) and its length into *out_len; *out_len is set only on success.
 * ------------------------------------------------------------------------------------------- */
DERKIT_API int32_t ASN1_SM2_PubkeyEncode(const unsigned char *x, uint32_t x_len,
                                         const unsigned char *y, uint32_t y_len,
                                         unsigned char *out, uint32_t *out_len);
DERKIT_API int32_t ASN1_SM2_PubkeyDecode(unsigned char *x_out, uint32_t *x_len_out,
                                         unsigned char *y_out, uint32_t *y_len_out,
                                         const unsigned char *der, uint32_t der_len);
DERKIT_API int32_t ASN1_SM2_P8PubkeyEncode(const unsigned char *x, uint32_t x_len,
                                           const unsigned char *y, uint32_t y_len,
                                           unsigned char *out, uint32_t *out_len);
DERKIT_API int32_t ASN1_SM2_PrikeyEncode(const unsigned char *k, uint32_t k_len,
                                         unsigned char *out, uint32_t *out_len);
DERKIT_API int32_t ASN1_SM2_PrikeyDecode(unsigned char *k_out, uint32_t *k_len_out,
                                         const unsigned char *der, uint32_t der_len);
DERKIT_API int32_t ASN1_SM2_P1PrikeyEncode(const unsigned char *k, uint32_t k_len,
                                           unsigned char *out, uint32_t *out_len);
DERKIT_API int32_t ASN1_SM2_X962PrikeyEncode(const unsigned char *k, uint32_t k_len,
                                             const unsigned char *pub, uint32_t pub_len,
                                             unsigned char *out, uint32_t *out_len);
DERKIT_API int32_t ASN1_SM2_P8PrikeyEncode(const unsigned char *k, uint32_t k_len,
                                           unsigned char *out, uint32_t *out_len);
/* k_out needs 32 octets: the scalar right-aligned, *k_len_out set to 32. */
DERKIT_API int32_t ASN1_SM2_P8PrikeyDecode(unsigned char *k_out, uint32_t *k_len_out,
                                           const unsigned char *der, uint32_t der_len);
DERKIT_API int32_t ASN1_SM2_SM2SignatureEncode(const unsigned char *r, uint32_t r_len,
                                               const unsigned char *s, uint32_t s_len,
                                               unsigned char *out, uint32_t *out_len);
DERKIT_API int32_t ASN1_SM2_SM2SignatureDecode(unsigned char *r_out, uint32_t *r_len_out,
                                               unsigned char *s_out, uint32_t *s_len_out,
                                               const unsigned char *der, uint32_t der_len);
DERKIT_API int32_t ASN1_SM2_SM2CipherEncode(const unsigned char *x, uint32_t x_len,
                                            const unsigned char *y, uint32_t y_len,
                                            const unsigned char *hash, uint32_t hash_len,
                                            const unsigned char *cipher, uint32_t cipher_len,
                                            unsigned char *out, uint32_t *out_len);
/* x, y and hash need 32 octets each; cipher needs der_len octets. */
DERKIT_API int32_t ASN1_SM2_SM2CipherDecode(unsigned char *x_out, uint32_t *x_len_out,
                                            unsigned char *y_out, uint32_t *y_len_out,
                                            unsigned char *hash_out, uint32_t *hash_len_out,
                                            unsigned char *cipher_out, uint32_t *cipher_len_out,
                                            const unsigned char *der, uint32_t der_len);
/* Every output needs at most der_len octets. sym_key_out and sym_key_len_out may be null. */
DERKIT_API int32_t ASN1_SM2_SM2EnvelopedKeyDecode(const unsigned char *der, uint32_t der_len,
                                                  unsigned char *alg_oid_out,
                                                  uint32_t *alg_oid_len_out,
                                                  unsigned char *sym_key_out,
                                                  uint32_t *sym_key_len_out,
                                                  unsigned char *pub_out, uint32_t *pub_len_out,
                                                  unsigned char *priv_out, uint32_t *priv_len_out);

DERKIT_API int32_t ASN1_ECC_X962PrikeyEncode(const unsigned char *curve_oid, uint32_t curve_oid_len,
                                             const unsigned char *k, uint32_t k_len,
                                             const unsigned char *x, uint32_t x_len,
                                             const unsigned char *y, uint32_t y_len,
                                             unsigned char *out, uint32_t *out_len);
/* k, x and y need the curve's coordinate size each (at most 66 octets). */
DERKIT_API int32_t ASN1_ECC_X962PrikeyDecode(unsigned char *k_out, uint32_t *k_len_out,
                                             unsigned char *x_out, uint32_t *x_len_out,
                                             unsigned char *y_out, uint32_t *y_len_out,
                                             const unsigned char *der, uint32_t der_len);
DERKIT_API int32_t ASN1_ECC_P8PrikeyEncode(const unsigned char *curve_oid, uint32_t curve_oid_len,
                                           const unsigned char *k, uint32_t k_len,
                                           const unsigned char *x, uint32_t x_len,
                                           const unsigned char *y, uint32_t y_len,
                                           unsigned char *out, uint32_t *out_len);
/* The inner key may leave out its [0] curve, as RFC 5915 allows inside PKCS #8; the algorithm
 * identifier's curve is used then. */
DERKIT_API int32_t ASN1_ECC_P8PrikeyDecode(unsigned char *k_out, uint32_t *k_len_out,
                                           unsigned char *x_out, uint32_t *x_len_out,
                                           unsigned char *y_out, uint32_t *y_len_out,
                                           const unsigned char *der, uint32_t der_len);
DERKIT_API int32_t ASN1_ECC_P8PubkeyEncode(const unsigned char *curve_oid, uint32_t curve_oid_len,
                                           const unsigned char *x, uint32_t x_len,
                                           const unsigned char *y, uint32_t y_len,
                                           unsigned char *out, uint32_t *out_len);
DERKIT_API int32_t ASN1_ECC_P8PubkeyDecode(unsigned char *x_out, uint32_t *x_len_out,
                                           unsigned char *y_out, uint32_t *y_len_out,
                                           const unsigned char *der, uint32_t der_len);
DERKIT_API int32_t ASN1_Der2EccPubkey(const unsigned char *der, uint32_t der_len,
                                      EccPublicKeyRecord *record_out);
DERKIT_API int32_t ASN1_Der2EccPrikey(const unsigned char *der, uint32_t der_len,
                                      EccPrivateKeyRecord *record_out);
DERKIT_API int32_t ASN1_EccPubkey2Der(const EccPublicKeyRecord *record, unsigned char *out,
                                      uint32_t *out_len);

DERKIT_API int32_t ASN1_RSA_PubkeyEncode(const unsigned char *pkcs1_der, uint32_t len,
                                         unsigned char *out, uint32_t *out_len);
DERKIT_API int32_t ASN1_RSA_PubkeyDecode(const unsigned char *der, uint32_t der_len,
                                         RsaPublicKeyRecord *record_out);
/* out needs at most 4096 octets. */
DERKIT_API int32_t ASN1_RSA_PubkeyDecode_Card(const unsigned char *der, uint32_t der_len,
                                              unsigned char *out, uint32_t *out_len);
DERKIT_API int32_t ASN1_RSA_PrikeyEncode(const unsigned char *pkcs1_der, uint32_t len,
                                         unsigned char *out, uint32_t *out_len);
/* out needs at most 4096 octets. */
DERKIT_API int32_t ASN1_RSA_PrikeyDecode(const unsigned char *der, uint32_t der_len,
                                         unsigned char *out, uint32_t *out_len);
/* With out null only *out_len is set. */
DERKIT_API int32_t QPEncodePublicKey(const RsaPublicKeyRecord *record, unsigned char *out,
                                     uint32_t *out_len);
DERKIT_API int32_t QPDecodePublicKey(RsaPublicKeyRecord *record_out, const unsigned char *der,
                                     uint32_t der_len);
DERKIT_API int32_t QPEncodePrivateKey(const RsaPrivateKeyRecord *record, unsigned char *out,
                                      uint32_t *out_len);
DERKIT_API int32_t QPDecodePrivateKey(RsaPrivateKeyRecord *record_out, const unsigned char *der,
                                      uint32_t der_len);

#ifdef __cplusplus
}
#endif

#endif /* DERKIT_DERKIT_H */
