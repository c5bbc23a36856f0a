/*
 * Answers message boxes by polling every 10 ms for visible top-level ones, recording each box once
 * and then closing it.
 */
#include "tests/client/BoxWatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>

namespace korva_test {

BoxWatcher::BoxWatcher(QMessageBox::StandardButton answer) : answer_(answer)
{
    connect(&timer_, &QTimer::timeout, this, &BoxWatcher::poll);
    timer_.start(10);
}

void BoxWatcher::poll()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        QMessageBox* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible() || box->property("korvaSeen").toBool())
            continue;
        // The mark keeps a box that is still closing on the next tick from being recorded or
        // clicked a second time.
        box->setProperty("korvaSeen", true);
        SeenBox seen;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        seen.defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
        seen.hasParent = box->parentWidget() != nullptr;
        seen.pointSize = box->font().pointSize();
        boxes_.append(seen);
        QAbstractButton* button = nullptr;
        // The choice runs: the asked-for button if the box has it, else its default button, else
        // its first button, else the box is rejected with no click.
        if (answer_ != QMessageBox::NoButton)
            button = box->button(answer_);
        if (!button)
            button = box->defaultButton();
        if (!button && !box->buttons().isEmpty())
            button = box->buttons().first();
        if (button)
            button->click();
        else
            box->reject();
    }
}

}  // namespace korva_test
