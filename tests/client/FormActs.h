// Counts the pAct() signals of a filter form while it lives.
#pragma once

#include <QObject>

namespace korva_test {

class Acts : public QObject {
public:
    template <class Form>
    explicit Acts(Form* form)
    {
        connect(form, &Form::pAct, this, [this] { ++n; });
    }
    int count() const { return n; }

private:
    int n = 0;
};

}  // namespace korva_test
