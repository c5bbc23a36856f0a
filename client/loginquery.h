// The login dialog's queries of the station's inspector and configuration
// tables. Typed text goes in quoted, up to a NUL (which would end the text
// on the server side anyway).
#pragma once

#include <QString>

class LoginQuery {
public:
    // The active inspector whose password this is.
    static QString inspectorByPassword(const QString& password);
    // Every inspector whose card code contains this code.
    static QString inspectorByCard(const QString& code);
    // The two administrator passwords: the station's and the global one.
    static QString stationAdminPassword();
    static QString globalAdminPassword();
    // Typed text up to its first NUL.
    static QString typedText(const QString& text);
};
