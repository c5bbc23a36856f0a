// The client database (client.db); the field client attaches the station files
// to its connection.
// Every object has its own connection; one lock shared by all objects of the
// class makes them take turns on the file.
#pragma once

#include <string>

#include "server/SqliteDB.h"

namespace Ravo {

class ClientDB : public SqliteDB {
public:
    ClientDB();
    ~ClientDB();

    // The caller deletes the result.
    DBResult* Query(const std::string& sql);
    // True when the statement succeeded (the wrapper's sense inverted).
    bool Exec(const std::string& sql);

    // Employee look-ups on the deployed employees table.
    int GetEmployeeId(const std::string& value, const std::string& type);
    bool GetEmployee(int id, std::string& firstname, std::string& lastname, std::string& panid);

    static void Lock();
    static void Unlock();
    static bool Init();
};

bool InitClientDB();

}  // namespace Ravo
