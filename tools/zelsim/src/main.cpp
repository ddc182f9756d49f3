// The zelsim program: runs the cipher-machine emulator until the operator asks it to stop (SIGINT
// or SIGTERM; Ctrl+C or Ctrl+Break on Windows).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/atomic_file.h"
#include "platform/stop_request.h"
#include "zelsim/server.h"

namespace {

// Printed only for --help; errors print one line to stderr and exit with 2.
const char kUsage[] =
    "usage: zelsim [options]\n"
    "Emulates the network cipher machine: a TCP server speaking the machine's frame, with real\n"
    "SM2/SM3/SM4 from OpenSSL, for tests and demonstrations.\n"
    "\n"
    "  --host ADDR        IPv4 address to listen on (default 127.0.0.1)\n"
    "  --port N           TCP port (default 0: any free port)\n"
    "  --port-file FILE   write the port listened on to FILE once ready\n"
    "  --key-file FILE    SM2 keys and the session-key master key; keys generated on first use\n"
    "                     are appended, so a restart keeps them (default: keys in memory only)\n"
    "  --no-autogen       answer status 21 for a label without a key instead of generating one\n"
    "  --fault MODE       misbehave: close | stall | bad-serial | bad-code | oversize\n"
    "  --fault-after N    answer N requests normally before the fault starts (default 0)\n"
    "  --fault-while FILE apply the fault only while FILE exists (create and remove it to\n"
    "                     switch the fault on and off while running)\n"
    "  --connections-file FILE  rewrite FILE with the number of connections accepted so far\n"
    "  --quiet            print nothing once listening\n"
    "  --help             this text\n"
    "\n"
    "Key file lines: 'master <32 hex>' and 'key <label> <000|001> <64 hex private key>'.\n"
    "Prints 'zelsim listening on ADDR:PORT' when ready; stops on SIGINT or SIGTERM.\n";

// strtoull wraps "-1" to its maximum value, so a leading minus is refused outright. errno catches
// values beyond unsigned long long, end catches empty input and trailing characters, and max
// bounds the result, for example 65536 for --port.
bool parseNumber(const char *text, unsigned long long max, unsigned long long &out) {
    char *end = nullptr;
    errno = 0;
    out = std::strtoull(text, &end, 10);
    return end != text && *end == '\0' && errno == 0 && out <= max && text[0] != '-';
}

}  // namespace

int main(int argc, char **argv) {
    zelsim::Options options;
    std::string portFile;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next argument as this option's value; a missing value exits with status 2
        // at once.
        auto value = [&]() -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zelsim: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        unsigned long long n = 0;
        // Options are read in order, so a repeated option keeps its last value, and --help stops
        // parsing as soon as it is met.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--host") {
            options.host = value();
        } else if (arg == "--port") {
            // The comma expression prints the message and then returns 2.
            if (!parseNumber(value(), 65535, n)) return std::fputs("zelsim: bad --port\n", stderr), 2;
            options.port = static_cast<uint16_t>(n);
        } else if (arg == "--port-file") {
            portFile = value();
        } else if (arg == "--key-file") {
            options.keyFile = value();
        } else if (arg == "--no-autogen") {
            options.autoGenerate = false;
        } else if (arg == "--fault") {
            auto f = zelsim::parseFault(value());
            if (!f) return std::fputs("zelsim: bad --fault (see --help)\n", stderr), 2;
            options.fault = *f;
        } else if (arg == "--fault-after") {
            // ~0ULL lets any uint64_t count through.
            if (!parseNumber(value(), ~0ULL, n)) return std::fputs("zelsim: bad --fault-after\n", stderr), 2;
            options.faultAfter = n;
        } else if (arg == "--fault-while") {
            options.faultWhile = value();
        } else if (arg == "--connections-file") {
            options.connectionsFile = value();
        } else if (arg == "--quiet") {
            quiet = true;
        } else {
            std::fprintf(stderr, "zelsim: unknown option %s (see --help)\n", arg.c_str());
            return 2;
        }
    }

    // Before the server's threads start, so that the stop request reaches only the wait below.
    if (platform::catchStopRequest() != 0) {
        std::fprintf(stderr, "zelsim: cannot catch the stop request\n");
        return 1;
    }

    zelsim::Server server(options);
    std::string error;
    // start resolves port 0 to the actual port, so port() is only meaningful after it succeeds.
    if (server.start(error) != 0) {
        std::fprintf(stderr, "zelsim: %s\n", error.c_str());
        return 1;
    }
    const std::string port = std::to_string(server.port());
    // The port file is written only after listening has begun, so a file holding a port means the
    // server is accepting.
    if (!portFile.empty() && platform::replaceFileAtomically(portFile, std::string_view(port + "\n")) != 0) {
        std::fprintf(stderr, "zelsim: cannot write %s\n", portFile.c_str());
        // The server's threads are already running, so they are stopped before returning.
        server.stop();
        return 1;
    }
    if (!quiet) {
        std::printf("zelsim listening on %s:%s\n", options.host.c_str(), port.c_str());
        // Flushed so that a parent reading a pipe sees the ready line at once.
        std::fflush(stdout);
    }
    // Blocks until SIGINT or SIGTERM; stop then ends connections and joins the threads before
    // exit.
    platform::waitForStopRequest();
    server.stop();
    return 0;
}
