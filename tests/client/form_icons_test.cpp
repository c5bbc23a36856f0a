// Every form shows the icons of its buttons and window. A resource file
// compiled into one of the client's static libraries goes into a program
// only where code names it (Q_INIT_RESOURCE), so each form names its own.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <memory>

#include "client/dialoglogin.h"
#include "client/dialogsercfg.h"
#include "client/formdateperiod.h"
#include "client/formvehfilter.h"
#include "client/mainwindow.h"
#include "client/util/dialogbackup.h"
#include "client/util/dialogterenuvoz.h"

namespace {

// The buttons (and the window) that have an icon but nothing to draw.
QStringList MissingIcons(QWidget* form)
{
    QStringList out;
    if (!form->windowIcon().isNull() && form->windowIcon().availableSizes().isEmpty())
        out << QStringLiteral("window icon");
    for (QAbstractButton* b : form->findChildren<QAbstractButton*>())
        if (!b->icon().isNull() && b->icon().availableSizes().isEmpty())
            out << b->objectName();
    return out;
}

TEST(FormIcons, EveryFormShowsItsIcons)
{
    QWidget host;
    const std::vector<std::pair<const char*, std::function<QWidget*()>>> forms = {
        {"DialogBackup", [] { return new DialogBackup(nullptr); }},
        {"DialogSerCfg", [] { return new DialogSerCfg(nullptr, true); }},
        {"DialogLogin", [] { return new DialogLogin(nullptr, nullptr); }},
        {"FormDatePeriod", [&host] { return new FormDatePeriod(&host); }},
        {"FormVehFilter", [&host] { return new FormVehFilter(&host); }},
        {"DialogTerenUvoz", [] { return new DialogTerenUvoz(nullptr); }},
        {"MainWindow", [] { return new MainWindow(nullptr); }},
    };
    for (const auto& form : forms) {
        std::unique_ptr<QWidget> w(form.second());
        const QStringList missing = MissingIcons(w.get());
        EXPECT_TRUE(missing.isEmpty()) << form.first << ": " << missing.join(QStringLiteral(", ")).toStdString();
    }
}

}  // namespace
