// The client's language: Slovenian dates and standard buttons whatever the
// desktop's language, while the forms keep their own texts. The test main
// installs it as the program's start-up does.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMetaProperty>
#include <QTabBar>
#include <QTabWidget>
#include <QTranslator>

#include <functional>
#include <memory>

#include "client/dialoglogin.h"
#include "client/dialogsercfg.h"
#include "client/formsysmsg.h"
#include "client/formvehfilter.h"
#include "client/globals.h"
#include "client/language.h"
#include "client/mainwindow.h"
#include "client/util/dialogbackup.h"
#include "client/util/dialogterenuvoz.h"
#include "tests/support/QStringPrint.h"

namespace {

// The default locale and translators come from installSlovenian in the test main, so these checks
// hold only once that has run; TheFormsKeepTheirOwnTexts reinstalls it at its end so that later
// tests see the same state.
TEST(Language, DatesAndStandardButtonsAreSlovenian)
{
    EXPECT_EQ(QLocale().language(), QLocale::Slovenian);
    QDateEdit date(QDate(2026, 12, 13));
    // A bare QDateEdit uses the locale's short date format, with day, month and two-digit year, so
    // 13 December 2026 shows as "13. 12. 26".
    EXPECT_EQ(date.text(), QStringLiteral("13. 12. 26"));
    QDateTimeEdit dateTime(QDateTime(QDate(2000, 1, 1), QTime(23, 59, 59)));
    // The short date-time format pads the month but not the day and drops the seconds, so
    // 2000-01-01 23:59:59 becomes "1. 01. 00 23:59".
    EXPECT_EQ(dateTime.text(), QStringLiteral("1. 01. 00 23:59"));
    EXPECT_EQ(QLocale().monthName(12, QLocale::ShortFormat), QStringLiteral("dec."));
    // The date editors of the forms name the month.
    {
        // Both dialogs have no parent and are destroyed at the end of the block; unlike the bare
        // editors above, their editors show the locale's abbreviated month name with a four-digit
        // year.
        DialogBackup sync(nullptr);
        QDateEdit* last = sync.findChild<QDateEdit*>(QStringLiteral("dateEditLastBck"));
        last->setDate(QDate(2026, 12, 13));
        EXPECT_EQ(last->text(), QStringLiteral("13. dec. 2026"));
        DialogTerenUvoz import(nullptr);
        // The year editor is left untouched, so this checks both its display format and the date
        // the filter form starts from.
        EXPECT_EQ(import.filterForm()->findChild<QDateEdit*>(QStringLiteral("dateEditYear"))->text(),
                  QStringLiteral("1. jan. 2018"));
    }

    // The client's own file: Qt's Slovenian file has none of these.
    struct Case {
        QMessageBox::StandardButton button;
        const char* text;
    };
    // Ampersands mark mnemonics and are part of the expected text, so "Da za &vse" and "N&e za
    // vse" also fix where each button's mnemonic sits.
    const Case cases[] = {
        {QMessageBox::Yes, "&Da"},           {QMessageBox::No, "&Ne"},
        {QMessageBox::Cancel, "Prekliči"},   {QMessageBox::Ok, "V redu"},
        {QMessageBox::Close, "Zapri"},       {QMessageBox::Abort, "Prekini"},
        {QMessageBox::Retry, "Poskusi znova"}, {QMessageBox::Ignore, "Spreglej"},
        {QMessageBox::Save, "Shrani"},       {QMessageBox::Open, "Odpri"},
        {QMessageBox::YesToAll, "Da za &vse"}, {QMessageBox::NoToAll, "N&e za vse"},
        {QMessageBox::Discard, "Zavrzi"},    {QMessageBox::Apply, "Uveljavi"},
        {QMessageBox::Help, "Pomoč"},        {QMessageBox::Reset, "Ponastavi"},
    };
    // All sixteen flags are OR-ed into one set, so a single box creates every button and button()
    // can look each one up.
    QMessageBox::StandardButtons all;
    for (const Case& c : cases)
        all |= c.button;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Uvoz vozil"), QStringLiteral("?"), all);
    // The set holds every case, so button() returns non-null here; streaming c.text names the
    // failing button.
    for (const Case& c : cases)
        EXPECT_EQ(box.button(c.button)->text(), QString::fromUtf8(c.text)) << c.text;

    // Qt's own file, where Debian ships it: a line edit's menu.
    QLineEdit line;
    // createStandardContextMenu hands the menu to the caller, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(line.createStandardContextMenu());
    QStringList items;
    // An action's text such as "label\tshortcut" is cut at the first tab, leaving just the label.
    for (QAction* a : menu->actions())
        items << a->text().section(QLatin1Char('\t'), 0, 0);  // without the shortcut
    // On failure the joined items show what the menu held instead.
    EXPECT_TRUE(items.contains(QStringLiteral("&Razveljavi"))) << items.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(items.contains(QStringLiteral("Izberi vse"))) << items.join(QLatin1Char('|')).toStdString();
}

// Qt's own inner widgets (a tab bar's arrows, a spin box's editor)
// carry Qt's texts, which its translation may change.
bool IsQtPart(const QWidget* w, const QWidget* form)
{
    // Only the ancestors between w and form are tested, not w itself. A combo box or a table is
    // still read, while the widgets inside it are skipped.
    for (const QWidget* p = w->parentWidget(); p && p != form; p = p->parentWidget())
        if (qobject_cast<const QTabBar*>(p) || qobject_cast<const QAbstractSpinBox*>(p) ||
            qobject_cast<const QComboBox*>(p) || qobject_cast<const QAbstractScrollArea*>(p))
            return true;
    // Also reached when the chain ends at the top without passing form.
    return false;
}

// Every text-like property of a form's own widgets, and its tabs' titles.
QStringList Texts(QWidget* form)
{
    QStringList out;
    QList<QWidget*> widgets = form->findChildren<QWidget*>();
    // findChildren is recursive; the form is put first so that its own properties, such as its
    // window title, are read too.
    widgets.prepend(form);
    for (QWidget* w : widgets) {
        if (IsQtPart(w, form))
            continue;
        const QMetaObject* meta = w->metaObject();
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QMetaProperty p = meta->property(i);
            // Each QString property that can be read becomes one line "objectName.property=value",
            // so the same widget and property line up between two builds of a form.
            if (p.type() == QVariant::String && p.isReadable())
                out << w->objectName() + QLatin1Char('.') + QLatin1String(p.name()) + QLatin1Char('=') +
                           p.read(w).toString();
        }
        // Tab titles are not properties of QTabWidget, so they are read one by one.
        if (auto* tabs = qobject_cast<QTabWidget*>(w))
            for (int t = 0; t < tabs->count(); ++t)
                out << w->objectName() + QStringLiteral(".tab=") + tabs->tabText(t);
    }
    // The comparison below matches lines by position, so it relies on two builds of one form
    // yielding widgets and properties in the same order.
    return out;
}

// Each form is built twice, first with the installed translators and then with none, and the two
// text lists must match line for line, so no translation replaces a form's own text.
TEST(Language, TheFormsKeepTheirOwnTexts)
{
    QWidget host;
    // The entries are factories, not instances, so each form can be built again after the
    // translators are gone.
    const std::vector<std::pair<const char*, std::function<QWidget*()>>> forms = {
        {"MainWindow", [] { return new MainWindow(nullptr); }},
        {"DialogLogin", [] { return new DialogLogin(nullptr, nullptr); }},
        {"DialogSerCfg", [] { return new DialogSerCfg(nullptr, true); }},
        {"DialogTerenUvoz", [] { return new DialogTerenUvoz(nullptr); }},
        {"DialogBackup", [] { return new DialogBackup(nullptr); }},
        {"FormSysMsg", [] { return new FormSysMsg(nullptr); }},
    };
    std::vector<QStringList> slovenian;
    for (const auto& form : forms) {
        // Each form is destroyed as soon as its texts have been read.
        std::unique_ptr<QWidget> w(form.second());
        slovenian.push_back(Texts(w.get()));
    }
    // The same forms with no translation at all.
    const QList<QTranslator*> translators = qApp->findChildren<QTranslator*>();
    // With no translator installed, the comparison below would prove nothing.
    ASSERT_FALSE(translators.isEmpty());
    for (QTranslator* t : translators) {
        // The translators are qApp's children; each is detached from the application and then
        // freed.
        QCoreApplication::removeTranslator(t);
        delete t;
    }
    for (size_t i = 0; i < forms.size(); ++i) {
        std::unique_ptr<QWidget> w(forms[i].second());
        const QStringList plain = Texts(w.get());
        QStringList changed;
        // The loop runs to the longer list's length; QStringList::value gives an empty string past
        // the end, so a missing or extra line also counts as changed.
        for (int k = 0; k < qMax(plain.size(), slovenian[i].size()); ++k)
            if (plain.value(k) != slovenian[i].value(k))
                changed << slovenian[i].value(k) + QStringLiteral(" (untranslated: ") + plain.value(k) + QLatin1Char(')');
        EXPECT_TRUE(changed.isEmpty()) << forms[i].first << ": " << changed.join(QLatin1Char('\n')).toStdString();
    }
    // Puts the Slovenian translation back, since without it every later test would run
    // untranslated.
    installSlovenian(qApp);
}

}  // namespace
