// The client database (client.db); the field client attaches the station files
// to its connection.
#pragma once

#include <string>

#include "server/db/LockedDB.h"

namespace Ravo {

class ClientDB : public LockedDB<ClientDB> {
public:
    ClientDB();

    // Employee look-ups on the deployed employees table.
    int GetEmployeeId(const std::string& value, const std::string& type);
    bool GetEmployee(int id, std::string& firstname, std::string& lastname, std::string& panid);
};

bool InitClientDB();

}  // namespace Ravo
