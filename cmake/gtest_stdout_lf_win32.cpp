// Linked into every test program of the Windows build: standard output in binary mode, so that
// the test list CTest's discovery reads under Wine has LF line ends like everywhere else.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

[[maybe_unused]] const int kStdoutBinary = ::_setmode(::_fileno(stdout), _O_BINARY);

}  // namespace
