# The plug-in's exported functions must be exactly the adapter functions it implements.
set(expected cb_connect_ cb_disconnect_ cb_reconnect_ cb_reset_connect_ cb_is_connected_ cb_encrypt_
    cb_decrypt_ cb_mac_ cb_hash_ cb_sign_ cb_verify_sign_ cb_get_skey_ cb_gen_random_ cb_get_enc_keypair_
    cb_free_enc_keypair_ cb_get_sign_keypair_ cb_free_sign_keypair_)
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ T ([A-Za-z0-9_]+)" syms "${out}")
set(actual)
foreach(s ${syms})
  string(REGEX REPLACE "^[0-9a-f]+ T " "" name "${s}")
  list(APPEND actual ${name})
endforeach()
list(SORT expected)
list(SORT actual)
if(NOT expected STREQUAL actual)
  message(FATAL_ERROR "exports differ:\nexpected: ${expected}\nactual:   ${actual}")
endif()
