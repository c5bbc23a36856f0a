#include "client/dialoglogin.h"

DialogLogin::DialogLogin(QWidget* parent, DataBaseSer* db) : QDialog(parent)
{
    Q_UNUSED(db);
}

DialogLogin::~DialogLogin() = default;
