/* An adapter built outside this repository: it exports its functions under the contract's names
 * and types, and the program calls them through the function table, as the key service does. */
#include <adapter/adapter.h>

#include <stdio.h>
#include <string.h>

/* The address of this flag serves as the connection handle, so cb_is_connected_ checks a handle by
   comparing pointers. */
static int connected;

VEL_ADAPTER_EXPORT void *cb_connect_(cdev_ctx *ctx) {
    connected = strcmp(ctx->ip, "127.0.0.1") == 0 && ctx->port == 8000;
    return connected ? &connected : NULL;
}

VEL_ADAPTER_EXPORT int32_t cb_is_connected_(void *handle) {
    return handle == &connected && connected ? 0 : -1;
}

/* The lengths are in/out: the call fails with -1 if either buffer is shorter than
   VEL_PUBKEY_TEXT_LEN. Otherwise it fills both buffers with that many letters, with no terminator,
   and sets both lengths. */
VEL_ADAPTER_EXPORT int32_t cb_get_pubkey_(void *handle, const char *index, char *sign_pubkey,
                                          uint32_t *sign_pubkey_len, char *enc_pubkey,
                                          uint32_t *enc_pubkey_len) {
    (void)handle;
    (void)index;
    if (*sign_pubkey_len < VEL_PUBKEY_TEXT_LEN || *enc_pubkey_len < VEL_PUBKEY_TEXT_LEN) return -1;
    memset(sign_pubkey, 'A', VEL_PUBKEY_TEXT_LEN);
    memset(enc_pubkey, 'B', VEL_PUBKEY_TEXT_LEN);
    *sign_pubkey_len = *enc_pubkey_len = VEL_PUBKEY_TEXT_LEN;
    return 0;
}

/* Only three entries of the zeroed table are filled. The check that cb_sign_ is still NULL
   confirms the other entries stay null. */
int main(void) {
    AdapterFunctions f;
    cdev_ctx ctx;
    char sign[VEL_PUBKEY_TEXT_LEN], enc[VEL_PUBKEY_TEXT_LEN];
    uint32_t signLen = sizeof sign, encLen = sizeof enc;
    void *handle;
    int ok;

    memset(&f, 0, sizeof f);
    f.cb_connect_ = cb_connect_;
    f.cb_is_connected_ = cb_is_connected_;
    f.cb_get_pubkey_ = cb_get_pubkey_;
    memset(&ctx, 0, sizeof ctx);
    strcpy(ctx.ip, "127.0.0.1");
    ctx.port = 8000;
    handle = f.cb_connect_(&ctx);
    ok = handle != NULL && f.cb_is_connected_(handle) == 0 && f.cb_sign_ == NULL;
    /* The expected 136 is the length of the public-key text, so VEL_PUBKEY_TEXT_LEN must equal it. */
    ok = ok && f.cb_get_pubkey_(handle, "T0001", sign, &signLen, enc, &encLen) == 0 && signLen == 136 &&
         enc[0] == 'B';
    puts(ok ? "vel_adapter: ok" : "vel_adapter: FAILED");
    return ok ? 0 : 1;
}
