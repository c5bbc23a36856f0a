// The results database (KorvanetRES.s3db).
#pragma once

#include "server/db/ConfigDB.h"
#include "server/db/LockedDB.h"

namespace Ravo {

class ResultDB : public LockedDB<ResultDB> {
public:
    ResultDB() : LockedDB(GetResultDBPath()) {}
};

}  // namespace Ravo
