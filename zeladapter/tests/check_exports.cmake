# The plug-in's exported functions must be exactly the adapter functions it implements, with the
# optional one that explains failures.
set(expected cb_connect_ cb_disconnect_ cb_reconnect_ cb_reset_connect_ cb_is_connected_ cb_encrypt_
    cb_decrypt_ cb_mac_ cb_hash_ cb_sign_ cb_verify_sign_ cb_get_skey_ cb_gen_random_ cb_get_enc_keypair_
    cb_free_enc_keypair_ cb_get_sign_keypair_ cb_free_sign_keypair_ cb_take_reason_)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/compare_exports.cmake)
