// Answers the message boxes (and other modal dialogs) that code under test
// opens, so that no test waits for a person. While the object lives, a timer
// looks at QApplication::activeModalWidget() every few milliseconds and, for a
// QMessageBox, records its title and text and presses the given button. Needs
// a QApplication and a running event loop (the box's own exec() is one).
//
//   korva_test::ModalAnswerer yes(QMessageBox::Yes);
//   EXPECT_EQ(msgBox("Title", "Text?", 4), QMessageBox::Yes);
//   EXPECT_EQ(yes.Texts(), QStringList{"Text?"});
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace korva_test {

class ModalAnswerer {
public:
    // Presses `button` on each message box, at most `times` of them (0: no
    // limit). A box without that button gets the Escape key (a box that does
    // not take Escape is rejected) and is counted as well.
    explicit ModalAnswerer(QMessageBox::StandardButton button, int times = 0)
        : ModalAnswerer([button](QWidget* modal) {
              QMessageBox* box = qobject_cast<QMessageBox*>(modal);
              if (!box)
                  return false;
              if (QAbstractButton* pressed = box->button(button)) {
                  pressed->click();
              } else {
                  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                  QCoreApplication::sendEvent(box, &escape);
                  if (box->isVisible())
                      box->reject();
              }
              return true;
          }, times)
    {
    }

    // Calls `answer` with each active modal widget; it returns true when it
    // dealt with the widget (closed it), which then counts as one answer.
    explicit ModalAnswerer(std::function<bool(QWidget*)> answer, int times = 0)
        : answer_(std::move(answer)), times_(times), timer_(new QTimer)
    {
        timer_->setInterval(10);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { Poll(); });
        timer_->start();
    }

    ~ModalAnswerer() { timer_->stop(); }
    ModalAnswerer(const ModalAnswerer&) = delete;
    ModalAnswerer& operator=(const ModalAnswerer&) = delete;

    int Answered() const { return titles_.size(); }
    // Title and text of each message box answered, oldest first.
    const QStringList& Titles() const { return titles_; }
    const QStringList& Texts() const { return texts_; }

private:
    void Poll()
    {
        if (times_ > 0 && titles_.size() >= times_)
            return;
        if (last_ && !last_->isVisible())
            last_ = nullptr;  // an answered dialog may be shown again later
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal == last_)
            return;
        QString title = modal->windowTitle();
        QString text;
        if (QMessageBox* box = qobject_cast<QMessageBox*>(modal))
            text = box->text();
        QPointer<QWidget> guard(modal);
        if (answer_(modal)) {
            last_ = guard;
            titles_ << title;
            texts_ << text;
        }
    }

    std::function<bool(QWidget*)> answer_;
    int times_;
    std::unique_ptr<QTimer> timer_;
    QPointer<QWidget> last_;
    QStringList titles_;
    QStringList texts_;
};

}  // namespace korva_test
