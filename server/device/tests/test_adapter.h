// The scripted adapter plug-in of the device-layer tests. Besides the adapter functions it exports
// a small control interface that the tests bind from the same loaded library:
//
//   testAdapterReset()            forget the script and the calls (open handles stay valid)
//   testAdapterSet(key, value)    script a result, see below
//   testAdapterCalls(out, size)   the calls so far, one per line; returns the full length
//
// Devices are named by "ip:port", else by their config path, else "soft". Every call is recorded
// as "<function> <device>" (with the key index where there is one); a call with an empty handle
// as "<function> (null)" and answers -1. Script keys:
//
//   "connect:<device>"        0 makes cb_connect_ answer null (default: connects)
//   "<function>:<device>"     the result of that function for that device
//   "<function>"              the result for every device
//
// Results default to 0, and cb_is_connected_ to 1.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
using TestAdapterResetFn = void (*)();
using TestAdapterSetFn = void (*)(const char *key, int32_t value);
using TestAdapterCallsFn = size_t (*)(char *out, size_t size);
}
