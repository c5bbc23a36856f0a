#include "server/db/GlobalDB.h"

#include <QDebug>

#include "server/db/ConfigDB.h"

namespace Ravo {

GlobalDB::GlobalDB() : LockedDB(GetGlobalDBPath())
{
    qDebug("GlobalDB::GlobalDB() : %s", GetGlobalDBPath());
}

}  // namespace Ravo
