// The service may include the database layer.
#pragma once

#include "server/db/UpwardDB.h"
