// What a client's SQL may do on its own connection: it runs as it is, but it
// may not reach files other than the station's (config.db holds the password
// hashes, log.db the log), load code, nor change what the rest of the
// process sees.
#pragma once

struct sqlite3;

namespace Ravo {

class ConnectionGuard {
public:
    // Whether ATTACH may name this file: only the three station files, by
    // their bare names in the data folder.
    static bool IsAttachable(const char* file);
    // Puts the guard on a connection before its first statement.
    static void Install(sqlite3* handle);
};

}  // namespace Ravo
