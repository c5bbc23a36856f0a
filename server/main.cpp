// Korva3Server: runs in the foreground until SIGTERM or SIGINT. See Usage().

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/Net.h"
#include "platform/ProcessInfo.h"
#include "platform/ServerFiles.h"
#include "platform/Service.h"
#include "server/db/ConfigDB.h"
#include "server/db/DBLogger.h"
#include "server/base/Logger.h"
#include "server/service/ServiceHost.h"

namespace {

// The longest time a setting takes, in seconds (about 23 days).
constexpr unsigned long kMaxSeconds = 2000000;
// The largest answer limit: 4 GiB less a byte.
constexpr unsigned long kMaxAnswerBytes = 4294967295ul;

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: Korva3Server [OPTION]...\n"
                 "Serves the station's database files over JSON-RPC on TCP.\n"
                 "\n"
                 "  --bind ADDR               listen on this dotted IPv4 address only (default: every address)\n"
                 "  --port N                  TCP port (default 5010)\n"
                 "  --data-dir DIR            folder of the database files (default: %s)\n"
                 "  --statement-timeout SECS  end a client's statement after this long (default 0: none)\n"
                 "  --login-timeout SECS      close a connection not logged in by then (default 30; 0: none)\n"
                 "  --idle-timeout SECS       close a connection silent for this long (default 0: none)\n"
                 "  --max-connections N       serve at most N connections, close the rest (default 0: no limit)\n"
                 "  --answer-limit BYTES      fail a query whose answer text is longer (default 536870912)\n"
                 "  --help                    show this text and exit\n"
                 "  --version                 show the version and exit\n",
                 *KORVA_DEFAULT_DATA_DIR ? KORVA_DEFAULT_DATA_DIR : "the executable's");
}

// Whole decimal numbers only, from 0 up to max.
bool ParseNumber(const char* text, unsigned long max, unsigned long& value) {
    if (!text || !*text)
        return false;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
    }
    errno = 0;
    value = std::strtoul(text, nullptr, 10);
    return errno == 0 && value <= max;
}

int BadValue(const char* option, const char* value) {
    std::fprintf(stderr, "Korva3Server: bad value '%s' for --%s\n", value, option);
    Usage(stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists: the dispatcher takes these signals itself.
    Platform::BlockServiceSignals();

    enum { kBind = 1, kPort, kDataDir, kStatementTimeout, kLoginTimeout, kIdleTimeout, kMaxConnections, kAnswerLimit,
           kHelp, kVersion };
    static const option kOptions[] = {
        {"bind", required_argument, nullptr, kBind},
        {"port", required_argument, nullptr, kPort},
        {"data-dir", required_argument, nullptr, kDataDir},
        {"statement-timeout", required_argument, nullptr, kStatementTimeout},
        {"login-timeout", required_argument, nullptr, kLoginTimeout},
        {"idle-timeout", required_argument, nullptr, kIdleTimeout},
        {"max-connections", required_argument, nullptr, kMaxConnections},
        {"answer-limit", required_argument, nullptr, kAnswerLimit},
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };

    Ravo::ServiceOptions options;
    std::string dataDir;
    bool dataDirGiven = false;
    opterr = 0;  // our own messages
    for (;;) {
        const int previous = optind;
        const int c = getopt_long(argc, argv, "", kOptions, nullptr);
        if (c == -1)
            break;
        const char* name = c > 0 && c <= kVersion ? kOptions[c - 1].name : "";
        unsigned long n = 0;
        switch (c) {
        case kBind: {
            // A dotted IPv4 address only: a name would need a name server.
            uint32_t address = 0;
            if (!Platform::ParseIPv4(optarg, &address))
                return BadValue(name, optarg);
            options.bindAddress = optarg;
            break;
        }
        case kPort:
            if (!ParseNumber(optarg, 65535, n) || n < 1)
                return BadValue(name, optarg);
            options.port = static_cast<int>(n);
            break;
        case kDataDir:
            if (!*optarg)
                return BadValue(name, optarg);
            dataDir = optarg;
            dataDirGiven = true;
            break;
        case kStatementTimeout:
        case kLoginTimeout:
        case kIdleTimeout:
            if (!ParseNumber(optarg, kMaxSeconds, n))
                return BadValue(name, optarg);
            (c == kStatementTimeout ? options.statementTimeoutSeconds
             : c == kLoginTimeout   ? options.loginTimeoutSeconds
                                    : options.idleTimeoutSeconds) = static_cast<unsigned>(n);
            break;
        case kMaxConnections:
            if (!ParseNumber(optarg, INT_MAX, n))
                return BadValue(name, optarg);
            options.maxConnections = static_cast<int>(n);
            break;
        case kAnswerLimit:
            if (!ParseNumber(optarg, kMaxAnswerBytes, n) || n < 1)
                return BadValue(name, optarg);
            options.answerLimitBytes = n;
            break;
        case kHelp:
            Usage(stdout);
            return 0;
        case kVersion:
            std::printf("Korva3Server %s\n", KORVA_VERSION);
            return 0;
        default: {
            const char* given = previous < argc ? argv[previous] : "";
            if (c == ':' || (optopt != 0 && optopt <= kVersion && optopt >= kBind))
                std::fprintf(stderr, "Korva3Server: %s needs a value\n", given);
            else
                std::fprintf(stderr, "Korva3Server: unknown option '%s'\n", given);
            Usage(stderr);
            return 2;
        }
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "Korva3Server: unexpected argument '%s'\n", argv[optind]);
        Usage(stderr);
        return 2;
    }

    // The program's own folder, wherever it was started from and however.
    const std::string programDir = Platform::ExecutableDir();
    // An installed server has a data folder of its own, set when it was built
    // (KORVA_DEFAULT_DATA_DIR); a build that is not installed keeps its files
    // beside the program.
    if (!dataDirGiven)
        dataDir = *KORVA_DEFAULT_DATA_DIR ? KORVA_DEFAULT_DATA_DIR : programDir;

    // Password hashes and the log are nobody else's business.
    Platform::RestrictNewFiles();
    // Each client costs descriptors: take all the system allows.
    Platform::RaiseOpenFileLimitToHard();

    // The database files are bare names: they follow the working directory.
    Ravo::SetDBDirectory(programDir);
    if (!dataDir.empty()) {
        std::error_code error;
        std::filesystem::current_path(dataDir, error);
        if (error) {
            std::fprintf(stderr, "Korva3Server: cannot use data folder '%s': %s\n", dataDir.c_str(),
                         error.message().c_str());
            return 1;
        }
    }
    Ravo::SetServiceOptions(options);

    Ravo::DBLogger* logger = new Ravo::DBLogger;
    // Whatever comes next, the one who started the server learns why it has no log.
    if (!logger->StartProblem().empty())
        Ravo::SayFileUnusable(Ravo::GetLogDBPath(), logger->StartProblem());
    Ravo::SetLogger(logger);
    Ravo::Log1(Ravo::LogGroupService, "Starting service");

    Platform::ServiceTableEntry table[] = {{"Korva3Server", Ravo::ServiceMain}, {nullptr, nullptr}};
    bool dispatched = Platform::StartServiceCtrlDispatcher(table);
    Ravo::Log1(Ravo::LogGroupService, dispatched ? "Service started" : "Service start failure");

    Ravo::SetLogger(nullptr);  // closes log.db
    if (!dispatched)
        return 1;
    return Ravo::ServiceExitCode();
}
