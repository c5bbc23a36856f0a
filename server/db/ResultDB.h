// The results database (KorvanetRES.s3db).
#pragma once

#include "server/ConfigDB.h"
#include "server/LockedDB.h"

namespace Ravo {

class ResultDB : public LockedDB<ResultDB> {
public:
    ResultDB() : LockedDB(GetResultDBPath()) {}
};

}  // namespace Ravo
