// The field client's answer to what its server links report: a link that
// cannot reach its server shows the critical box "KorvaTerLient" on the main
// window; the other reports are the links' own log lines already.
#pragma once

#include "client/databaseser.h"

void showLinkProblem(const DataBaseSer::Problem& problem);
// Makes showLinkProblem the links' problem handler (start-up does).
void installLinkProblemBox();
