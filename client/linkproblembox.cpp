/*
 * Turns link problem reports into a modal critical box on the main window. Every kind other than
 * Unreachable returns without showing anything.
 */
#include "client/linkproblembox.h"

#include <QMessageBox>

#include "client/globals.h"

void showLinkProblem(const DataBaseSer::Problem& problem)
{
    if (problem.kind != DataBaseSer::Problem::Unreachable)
        return;
    // The parent is null before the login, so the box then has no parent window.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("KorvaTerLient"), problem.text, QMessageBox::Ok,
                    mainWindowWidget());
    box.exec();
}

void installLinkProblemBox()
{
    DataBaseSer::setProblemHandler(showLinkProblem);
}
