// Answers the message boxes that a modal run shows: every few milliseconds the
// active modal QMessageBox, if any, is noted and its chosen button pressed.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace korva_update_test {

class ModalAnswerer : public QObject
{
public:
    explicit ModalAnswerer(QMessageBox::StandardButton button = QMessageBox::Ok) : button(button)
    {
        QObject::connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start(20);
    }

    QStringList texts;  // text of every box answered, in order

private:
    void poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->property("korvaAnswered").toBool())
            return;
        box->setProperty("korvaAnswered", true);
        texts << box->text();
        QAbstractButton* b = box->button(button);
        if (!b && !box->buttons().isEmpty())
            b = box->buttons().first();
        if (b)
            QTimer::singleShot(0, b, &QAbstractButton::click);
    }

    QMessageBox::StandardButton button;
    QTimer timer;
};

}  // namespace korva_update_test
