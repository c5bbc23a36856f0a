// The client's language: Slovenian whatever the desktop's. Called once per
// application object, before the first window.
#pragma once

class QCoreApplication;

// Makes Slovenian the default locale (dates and numbers in the widgets) and
// installs Slovenian translations of Qt's own texts on the application: Qt's
// own file where Debian ships it (qttranslations5-l10n), and the client's
// file for the standard dialog buttons, which Qt's Slovenian file leaves out.
// The translators go with the application.
void installSlovenian(QCoreApplication* app);
