// The test helper that answers message boxes, used by the widget tests.
#include "tests/support/ModalAnswerer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>

namespace {

// Makes a QApplication only when none exists, offscreen unless a platform is already set, so this
// file works alone or with the others in the program.
void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "clientnet_tests";
    static char* argv[] = {name, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qApp)
        new QApplication(argc, argv);
}

// exec on a real modal box returns the standard button pressed, which is what the answerer must
// supply.
int Ask(const QString& text, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(QMessageBox::Question, "Vprašanje", text, buttons);
    box.setDefaultButton(defaultButton);
    return box.exec();
}

TEST(ModalAnswerer, PressesTheGivenButtonAndRecordsEachBox)
{
    EnsureApplication();
    // With no count the answerer handles every box while it lives: Yes twice, then Ok for the box
    // without Yes, counting all three and keeping texts and titles in order.
    korva_test::ModalAnswerer yes(QMessageBox::Yes);
    EXPECT_EQ(Ask("Prvo?", QMessageBox::Yes | QMessageBox::No, QMessageBox::No), QMessageBox::Yes);
    EXPECT_EQ(Ask("Drugo?", QMessageBox::Yes | QMessageBox::No, QMessageBox::No), QMessageBox::Yes);
    // A box without that button is closed as Escape would close it.
    EXPECT_EQ(Ask("Samo OK", QMessageBox::Ok, QMessageBox::Ok), QMessageBox::Ok);
    EXPECT_EQ(yes.Answered(), 3);
    EXPECT_EQ(yes.Texts(), (QStringList{"Prvo?", "Drugo?", "Samo OK"}));
    EXPECT_EQ(yes.Titles().value(0), "Vprašanje");
}

TEST(ModalAnswerer, StopsAfterItsCountAndHandlesOtherDialogs)
{
    EnsureApplication();
    // With a count of 1 the answerer stops after one box, and the second box goes to the custom
    // answerer.
    korva_test::ModalAnswerer once(QMessageBox::No, 1);
    EXPECT_EQ(Ask("Ena", QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes), QMessageBox::No);
    // The second box is left alone: a custom answerer closes it.
    korva_test::ModalAnswerer custom([](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return false;
        box->button(QMessageBox::Yes)->click();
        return true;
    });
    EXPECT_EQ(Ask("Dve", QMessageBox::Yes | QMessageBox::No, QMessageBox::No), QMessageBox::Yes);
    EXPECT_EQ(once.Answered(), 1);
    EXPECT_EQ(custom.Answered(), 1);

    // Any modal dialog, not only message boxes.
    korva_test::ModalAnswerer closer([](QWidget* modal) {
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (dialog)
            dialog->accept();
        return dialog != nullptr;
    }, 1);
    QDialog dialog;
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
}

}  // namespace
