/*
 * Gives a LockedDB connection the global database's path and traces that path when constructed.
 */
#include "server/db/GlobalDB.h"

#include "server/base/Logger.h"
#include "server/db/ConfigDB.h"

namespace Ravo {

GlobalDB::GlobalDB() : LockedDB(GetGlobalDBPath())
{
    DebugTrace("GlobalDB::GlobalDB() : %s", GetGlobalDBPath());
}

}  // namespace Ravo
