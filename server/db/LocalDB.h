// The local database (KorvanetLOC.s3db).
#pragma once

#include "server/db/ConfigDB.h"
#include "server/db/LockedDB.h"

namespace Ravo {

class LocalDB : public LockedDB<LocalDB> {
public:
    LocalDB() : LockedDB(GetLocalDBPath()) {}
};

}  // namespace Ravo
