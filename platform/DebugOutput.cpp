/*
 * Passes one line to qDebug through "%s", so percent signs print as text.
 */
#include "platform/DebugOutput.h"

#include <QDebug>

namespace Platform {

void DebugLine(const char* text)
{
    qDebug("%s", text);
}

}  // namespace Platform
