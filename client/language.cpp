#include "client/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

static void initTranslationResources()
{
    Q_INIT_RESOURCE(korva_translations);
}

void installSlovenian(QCoreApplication* app)
{
    const QLocale slovenian(QLocale::Slovenian, QLocale::Slovenia);
    QLocale::setDefault(slovenian);
    if (!app)
        return;
    initTranslationResources();
    // Qt's own texts first: a translator installed later is asked first, so
    // the client's file has the last word on the buttons.
    QTranslator* qt = new QTranslator(app);
    if (qt->load(slovenian, QStringLiteral("qt"), QStringLiteral("_"),
                 QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        app->installTranslator(qt);
    else
        delete qt;
    QTranslator* own = new QTranslator(app);
    if (own->load(QStringLiteral(":/translations/korva_sl.qm")))
        app->installTranslator(own);
    else
        delete own;
}
