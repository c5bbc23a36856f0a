#include "server/GlobalDB.h"

#include <QDebug>

#include "server/ConfigDB.h"

namespace Ravo {

GlobalDB::GlobalDB() : LockedDB(GetGlobalDBPath())
{
    qDebug("GlobalDB::GlobalDB() : %s", GetGlobalDBPath());
}

}  // namespace Ravo
