// A database class reaching up into the service: the layer check refuses it.
#pragma once

#include "server/service/RavosServer.h"
