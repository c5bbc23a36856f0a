// The global database (Korvanet.s3db).
#pragma once

#include "server/db/LockedDB.h"

namespace Ravo {

class GlobalDB : public LockedDB<GlobalDB> {
public:
    GlobalDB();
};

}  // namespace Ravo
