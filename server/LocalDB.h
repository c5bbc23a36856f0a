// The local database (KorvanetLOC.s3db).
// Every object has its own connection; one lock shared by all objects of the
// class makes them take turns on the file.
#pragma once

#include <string>

#include "server/SqliteDB.h"

namespace Ravo {

class LocalDB : public SqliteDB {
public:
    LocalDB();
    ~LocalDB();

    // The caller deletes the result.
    DBResult* Query(const std::string& sql);
    // True when the statement succeeded (the wrapper's sense inverted).
    bool Exec(const std::string& sql);

    static void Lock();
    static void Unlock();
    static bool Init();
};

}  // namespace Ravo
