// Answers the modal message boxes a test makes the client show: each box
// seen is recorded and closed with the given button.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>

namespace korva_test {

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
    bool hasParent;
    int pointSize;
};

class BoxWatcher : public QObject {
    Q_OBJECT
public:
    explicit BoxWatcher(QMessageBox::StandardButton answer = QMessageBox::NoButton);
    // NoButton: the default button, else the first one.
    void setAnswer(QMessageBox::StandardButton answer) { answer_ = answer; }
    const QList<SeenBox>& boxes() const { return boxes_; }
    int count() const { return boxes_.count(); }

private slots:
    void poll();

private:
    QTimer timer_;
    QMessageBox::StandardButton answer_;
    QList<SeenBox> boxes_;
};

}  // namespace korva_test
