/*
 * ZelApi: the client library of the network cipher machine.
 *
 * Every call takes the connected socket returned by one of the connect functions and runs one or
 * more request/response exchanges with the machine on it. Results are 0 for success, a negative
 * library code (argument, buffer, framing or network problem) or the machine's positive status;
 * ZEL_Get_ErrMsg turns any of them into a GBK text.
 *
 * Output buffers come with a pointer to a count that holds the capacity on entry and the number of
 * octets written on success. Key labels are NUL-terminated texts of at most 16 characters. SM2 keys
 * travel as 136 hexadecimal characters: "03420004" x y for a public key, "00010000" d and 64 '0'
 * for a private key.
 *
 * The library holds no locks: one socket must not be used by two threads at once.
 */
#ifndef ZELAPI_ZEL_API_H
#define ZELAPI_ZEL_API_H

#include <stdint.h>

#if defined(_WIN32)
#define ZEL_API __declspec(dllexport)
#else
#define ZEL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Library result codes (machine statuses are positive). */
#define ZEL_OK 0
#define ZEL_ERR_NETWORK (-1)
#define ZEL_ERR_CLOSED (-2)
#define ZEL_ERR_TIMEOUT (-3)
#define ZEL_ERR_SERIAL (-4)
#define ZEL_ERR_CODE (-5)
#define ZEL_ERR_BUFFER (-6)
#define ZEL_ERR_PACKET (-9)
#define ZEL_ERR_DIGEST_LEN (-25)
#define ZEL_ERR_LABEL_LEN (-26)
#define ZEL_ERR_NULL (-27)
#define ZEL_ERR_SELECTOR (-28)
#define ZEL_ERR_LENGTH (-29)

/* Connections and configuration. */
ZEL_API int32_t ZEL_Connect(const char *ip, int32_t port, int32_t reserved, int32_t timeout, int32_t *sock);
ZEL_API int32_t ZEL_Connect_Ini(int32_t *sock);
ZEL_API int32_t ZEL_Disconnect(int32_t sock);
ZEL_API int32_t ZEL_Heart_Beat(int32_t sock);
ZEL_API int32_t ZEL_Connect_Status(int32_t sock);
ZEL_API int32_t ZEL_ReConnect(const char *ip, int32_t port, int32_t timeout, int32_t *sock);
ZEL_API int32_t ZEL_ReConnect_Ini(int32_t *sock);
ZEL_API int32_t ZEL_ReSet_Ini(int32_t *sock);
ZEL_API int32_t ZEL_Reset(const char *ip, int32_t port, int32_t timeout, int32_t *sock);
ZEL_API int32_t ZEL_SetDebug_Mode(void);
/* Receive time-out in seconds applied to every connection made afterwards (0: wait for ever).
 * The default is 30, or the value of the environment variable ZEL_RECV_TIMEOUT at first use. */
ZEL_API int32_t ZEL_Set_RecvTimeout(int32_t seconds);
/* The receive time-out in seconds that connections get (0: none). */
ZEL_API int32_t ZEL_Get_RecvTimeout(void);
/* Bounds the calling thread's calls from now on: every exchange and connect it starts must be over
 * within the given milliseconds of this call, or fails (ZEL_ERR_TIMEOUT for an exchange, with
 * nothing sent once the time is up; ZEL_ERR_NETWORK for a connect). 0 lifts the bound; negative
 * values are refused with ZEL_ERR_LENGTH. Only this thread is affected. */
ZEL_API int32_t ZEL_Set_Deadline(int32_t milliseconds);
/* 1 when a connection can no longer carry a new exchange: the machine closed it, it failed, or the
 * late answer of an earlier call waits in it; 0 when it is open and idle. Sends and reads nothing. */
ZEL_API int32_t ZEL_Connect_Stale(int32_t sock);

/* SM2 with keys stored on the machine, named by a key label. */
ZEL_API int32_t ZEL_SM2_Sign_C(int32_t sock, const char *label, int32_t mode, const char *pubKey,
                               int32_t pubKeyLen, const unsigned char *data, int32_t dataLen,
                               unsigned char *sig, int32_t *sigLen);
ZEL_API int32_t ZEL_SM2_Sign_VEL(int32_t sock, int32_t mode, const char *pubKey, int32_t pubKeyLen,
                                 const unsigned char *data, int32_t dataLen, unsigned char *sig,
                                 int32_t *sigLen);
ZEL_API int32_t ZEL_SM2_Decrypt_C(int32_t sock, const char *label, const unsigned char *cipher,
                                  int32_t cipherLen, unsigned char *out, int32_t *outLen);
ZEL_API int32_t ZEL_SM2_Decrypt_VEL(int32_t sock, const unsigned char *cipher, int32_t cipherLen,
                                    unsigned char *out, int32_t *outLen);
ZEL_API int32_t ZEL_SM2_ConfirmSessionKey_C(int32_t sock, const char *label, const char *cipherHex,
                                            int32_t cipherHexLen, char *token, int32_t *tokenLen,
                                            unsigned char *kcv);
ZEL_API int32_t ZEL_SM2_ConfirmSessionKey_VEL(int32_t sock, const char *cipherHex, int32_t cipherHexLen,
                                              char *token, int32_t *tokenLen, unsigned char *kcv);
ZEL_API int32_t ZEL_SM2_Get_PublicKey_C(int32_t sock, const char *label, int32_t selector, char *pubKey,
                                        int32_t *pubKeyLen);
ZEL_API int32_t ZEL_SM2_Get_PublicKey_VEL(int32_t sock, int32_t selector, char *pubKey, int32_t *pubKeyLen);
ZEL_API int32_t ZEL_SM2_PRI2DEK_C(int32_t sock, const char *label, const unsigned char *data, int32_t dataLen,
                                  const char *token, int32_t tokenLen, unsigned char *out, int32_t *outLen);
ZEL_API int32_t ZEL_SM2_PRI2DEK_VEL(int32_t sock, const unsigned char *data, int32_t dataLen,
                                    const char *token, int32_t tokenLen, unsigned char *out, int32_t *outLen);

/* SM2 with keys passed in. */
ZEL_API int32_t ZEL_SM2_GenKeyPair(int32_t sock, char *priKey, int32_t *priKeyLen, char *pubKey,
                                   int32_t *pubKeyLen);
ZEL_API int32_t ZEL_SM2_Sign(int32_t sock, const char *priKey, int32_t priKeyLen, int32_t mode,
                             const char *pubKey, int32_t pubKeyLen, const unsigned char *data,
                             int32_t dataLen, unsigned char *sig, int32_t *sigLen);
ZEL_API int32_t ZEL_SM2_Verify(int32_t sock, const char *pubKey, int32_t pubKeyLen, int32_t mode,
                               const unsigned char *data, int32_t dataLen, const unsigned char *sig,
                               int32_t sigLen);
ZEL_API int32_t ZEL_SM2_Encrypt(int32_t sock, const char *pubKey, int32_t pubKeyLen,
                                const unsigned char *data, int32_t dataLen, unsigned char *out,
                                int32_t *outLen);
ZEL_API int32_t ZEL_SM2_Decrypt(int32_t sock, const char *priKey, int32_t priKeyLen,
                                const unsigned char *cipher, int32_t cipherLen, unsigned char *out,
                                int32_t *outLen);
ZEL_API int32_t ZEL_SM2_GenSessionKey(int32_t sock, const char *pubKey, int32_t pubKeyLen, char *cipherHex,
                                      int32_t *cipherHexLen, char *token, int32_t *tokenLen,
                                      unsigned char *kcv);
ZEL_API int32_t ZEL_SM2_ConfirmSessionKey(int32_t sock, const char *priKey, int32_t priKeyLen,
                                          const char *cipherHex, int32_t cipherHexLen, char *token,
                                          int32_t *tokenLen, unsigned char *kcv);
ZEL_API int32_t ZEL_SM2_DEK2PUK(int32_t sock, const char *token, int32_t tokenLen, const unsigned char *text,
                                int32_t textLen, const char *pubKey, int32_t pubKeyLen, unsigned char *out,
                                int32_t *outLen);

/* SM3, SM4 and random numbers. */
ZEL_API int32_t ZEL_SM3_Hash_Nopuk(int32_t sock, const unsigned char *data, int32_t dataLen,
                                   unsigned char *digest);
ZEL_API int32_t ZEL_SM3_Hash(int32_t sock, const char *pubKey, int32_t pubKeyLen, const unsigned char *data,
                             int32_t dataLen, unsigned char *digest);
ZEL_API int32_t ZEL_SM4_Encrypt_Data(int32_t sock, const char *token, const unsigned char *data,
                                     int32_t dataLen, unsigned char *out, int32_t *outLen);
ZEL_API int32_t ZEL_SM4_Decrypt_Data(int32_t sock, const char *token, const unsigned char *data,
                                     int32_t dataLen, unsigned char *out, int32_t *outLen);
ZEL_API int32_t ZEL_SM4_Data_MAC(int32_t sock, const char *token, const unsigned char *data, int32_t dataLen,
                                 unsigned char *mac, int32_t *macLen);
ZEL_API int32_t ZEL_SYM_Encrypt_Data_NET(int32_t sock, int32_t selector, const char *token,
                                         const unsigned char *data, int32_t dataLen, unsigned char *out,
                                         int32_t *outLen);
ZEL_API int32_t ZEL_SYM_Decrypt_Data_NET(int32_t sock, int32_t selector, const char *token,
                                         const unsigned char *data, int32_t dataLen, unsigned char *out,
                                         int32_t *outLen);
/* Writes 2 * count hexadecimal characters, without a NUL. */
ZEL_API int32_t ZEL_GenerateRandom(int32_t sock, int32_t count, char *hexOut);
ZEL_API int32_t ZEL_GenerateRandom_Bin(int32_t sock, int32_t count, unsigned char *out);

/* Name-based services, certificates and device information. */
ZEL_API int32_t ZEL_Generate_DE(int32_t sock, const char *name, unsigned char type, unsigned char *data,
                                int32_t *dataLen, char *token, int32_t *tokenLen, unsigned char *kcv);
ZEL_API int32_t ZEL_Decrypt_DE(int32_t sock, const char *name, const unsigned char *data, int32_t dataLen,
                               char *token, int32_t *tokenLen, unsigned char *kcv);
ZEL_API int32_t ZEL_Net_Sign(int32_t sock, const char *name, const unsigned char *data, int32_t dataLen,
                             unsigned char *sig, int32_t *sigLen);
ZEL_API int32_t ZEL_Net_Verify(int32_t sock, const char *name, const unsigned char *data, int32_t dataLen,
                               const unsigned char *sig, int32_t sigLen);
ZEL_API int32_t ZEL_Get_X509_SN(int32_t sock, unsigned char type, const char *text, unsigned char *sn,
                                int32_t *snLen);
ZEL_API int32_t ZEL_Get_X509_CertInfo(int32_t sock, const unsigned char *cert, int32_t certLen,
                                      unsigned char *info, int32_t *infoLen);
ZEL_API int32_t ZEL_Get_X509_CertFile_C(int32_t sock, const char *label, int32_t selector,
                                        unsigned char *cert, int32_t *certLen);
ZEL_API int32_t ZEL_Get_X509_CertFile_VEL(int32_t sock, int32_t selector, unsigned char *cert,
                                          int32_t *certLen);
ZEL_API int32_t ZEL_SM2_DetachedSign(int32_t sock, const unsigned char *data, int32_t dataLen,
                                     const char *name, unsigned char *sig, int32_t *sigLen);
ZEL_API int32_t ZEL_SM2_DetachedVerify(int32_t sock, const unsigned char *data, int32_t dataLen,
                                       const char *sig, int32_t sigLen);
ZEL_API int32_t ZEL_Get_DevInfo(int32_t sock, unsigned char *info, int32_t *infoLen);
ZEL_API int32_t ZEL_Get_SysInfo(int32_t sock, unsigned char *info, int32_t *infoLen);

/* Local conversions; nothing is sent. */
ZEL_API int32_t ZEL_BIN2HEX(const unsigned char *bin, int32_t len, char *hex);
ZEL_API int32_t ZEL_HEX2BIN(const char *hex, int32_t len, unsigned char *bin);
ZEL_API int32_t Base64DecodeLen(const char *text);
ZEL_API int32_t Base64Decode(const char *text, unsigned char *out);

/* Writes the GBK text for a result code (at most 32 octets with the NUL) and returns the code. */
ZEL_API int32_t ZEL_Get_ErrMsg(int32_t code, char *text);

#ifdef __cplusplus
}
#endif

#endif
