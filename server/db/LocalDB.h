// The local database (KorvanetLOC.s3db).
#pragma once

#include "server/ConfigDB.h"
#include "server/LockedDB.h"

namespace Ravo {

class LocalDB : public LockedDB<LocalDB> {
public:
    LocalDB() : LockedDB(GetLocalDBPath()) {}
};

}  // namespace Ravo
