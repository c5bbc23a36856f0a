/*
 * Login dialog that accepts a card code, an inspector password typed under user P, or an
 * administrator password typed under user plumb, checking each against the server through the
 * DataBaseSer link. A successful login keeps the matching row and its flags, shows the name in
 * green and closes the dialog half a second later; a failure shows red for two seconds. The login
 * state can be copied into a process-wide SavedLogin and brought back later. While it lives, the
 * dialog supplies the shared display-name source.
 */
#include "client/dialoglogin.h"

#include <QCloseEvent>
#include <QDebug>
#include <QIcon>
#include <QTimer>

#include "client/databaseser.h"
#include "client/globals.h"
#include "client/loginquery.h"
#include "ui_dialoglogin.h"

// Q_INIT_RESOURCE cannot be used inside a namespace, so this global helper is called from the
// constructor.
static void initDialogLoginResources()
{
    Q_INIT_RESOURCE(dialoglogin);
}

namespace {

struct SavedLogin {
    bool loggedIn = false;
    bool adminRight = false;
    bool globalAdmin = false;
    bool inspectorAdmin = false;
    int inspectorId = -1;
    QAny inspector;
};

// One copy for the whole process, shared by every dialog instance.
SavedLogin& savedLogin()
{
    static SavedLogin saved;
    return saved;
}

}  // namespace

DialogLogin::DialogLogin(QWidget* parent, DataBaseSer* db)
    : QDialog(parent), ui(new Ui::DialogLogin), db(db), inspector_(QAny::Null)
{
    initDialogLoginResources();
    ui->setupUi(this);
    ui->lineEditSrv->hide();
    clearLogin();
    setWindowIcon(QIcon(QStringLiteral(":/icons/res/ctrlConfig.ico")));
    setWindowTitle(tr("Prijava"));
    // The lambda captures this; the destructor clears the source before ui is deleted, so no
    // caller reaches a half-destroyed dialog.
    setLoginDisplayNameSource([this] { return loginDisplayName(); });
}

DialogLogin::~DialogLogin()
{
    setLoginDisplayNameSource(nullptr);
    delete ui;
}

// Counts statAdmin, while hasAdminRights counts inspectorAdmin instead.
bool DialogLogin::isAnyAdmin() const
{
    return adminRight || globalAdmin || statAdmin;
}

bool DialogLogin::hasAdminRights() const
{
    return adminRight || globalAdmin || inspectorAdmin;
}

QString DialogLogin::loginDisplayName() const
{
    if (adminRight)
        return tr("Administrator");
    return firstName() + QLatin1Char(' ') + lastName();
}

QString DialogLogin::firstName() const
{
    if (adminRight)
        return tr("Administrator");
    return inspector_.value(QStringLiteral("FNAME")).toString();
}

QString DialogLogin::lastName() const
{
    if (adminRight)
        return tr("Administrator");
    return inspector_.value(QStringLiteral("LNAME")).toString();
}

QString DialogLogin::password() const
{
    return inspector_.value(QStringLiteral("PASS")).toString();
}

void DialogLogin::saveLoginState()
{
    // statAdmin is not saved, so after restoreLoginState it keeps whatever value it already had.
    SavedLogin& s = savedLogin();
    s.loggedIn = loggedIn;
    s.adminRight = adminRight;
    s.globalAdmin = globalAdmin;
    s.inspectorAdmin = inspectorAdmin;
    s.inspectorId = inspectorId_;
    s.inspector = inspector_.clone();
}

void DialogLogin::restoreLoginState()
{
    const SavedLogin& s = savedLogin();
    loggedIn = s.loggedIn;
    adminRight = s.adminRight;
    globalAdmin = s.globalAdmin;
    inspectorAdmin = s.inspectorAdmin;
    inspectorId_ = s.inspectorId;
    // A saved inspector of type Invalid comes back as Null.
    inspector_ = s.inspector.type() == QAny::Invalid ? QAny(QAny::Null) : s.inspector.clone();
}

void DialogLogin::clearLogin()
{
    inspector_ = QAny(QAny::Null);
    loggedIn = false;
    adminRight = false;
    globalAdmin = false;
    inspectorAdmin = false;
    statAdmin = false;
    inspectorId_ = -1;
    ui->lineEditPass->clear();
    // The user field starts as P, so a typed password goes straight to the inspector lookup.
    ui->lineEditUser->setText(QStringLiteral("P"));
    ui->lineEditPass->setFocus();
    ui->groupBox->hide();
    ui->labelMsg->hide();
}

void DialogLogin::showMsg(const QString& text, bool ok)
{
    ui->labelMsg->setText(text);
    ui->labelMsg->show();
    if (ok) {
        ui->labelMsg->setStyleSheet(QStringLiteral("background-color: rgb(85, 255, 127)"));
        // Success closes the dialog 500 ms later through onCloseTimer.
        QTimer::singleShot(500, this, &DialogLogin::onCloseTimer);
    } else {
        ui->labelMsg->setStyleSheet(QStringLiteral("background-color: rgb(255, 0, 0)"));
        QTimer::singleShot(2000, this, &DialogLogin::onLabelTimer);
    }
}

QAny DialogLogin::firstRow(const QString& sql)
{
    if (!db)
        return QAny(QAny::Null);
    const QAny rows = db->query(sql);
    // A non-list answer or an empty list gives Null, and callers then read empty fields from it.
    if (rows.type() != QAny::List || rows.count() == 0)
        return QAny(QAny::Null);
    return rows.value(0);
}

void DialogLogin::takeInspector(const QAny& row)
{
    inspector_ = row.clone();
    loggedIn = true;
    // The close is delayed, so the admin flag and ID set below are in place before the dialog
    // closes.
    showMsg(loginDisplayName(), true);
    inspectorAdmin = row.value(QStringLiteral("ADMIN")).toInt() != 0;
    inspectorId_ = row.value(QStringLiteral("ID")).toInt();
}

void DialogLogin::passwordLogin(const QString& user, const QString& pass, bool quiet)
{
    // Any other user is ignored, so the plumb path's call below returns at once.
    if (user != QLatin1String("p") && user != QLatin1String("P"))
        return;
    const QAny row = firstRow(LoginQuery::inspectorByPassword(pass));
    // An empty LNAME counts as no match; a quiet call leaves the fields and message alone.
    if (row.value(QStringLiteral("LNAME")).toString().isEmpty()) {
        if (quiet)
            return;
        ui->lineEditPass->clear();
        showMsg(tr("Neznan uporabnik!"), false);
        return;
    }
    takeInspector(row);
}

bool DialogLogin::checkAdmin(QString pass)
{
    // statAdmin is not reset here; only clearLogin clears it.
    adminRight = false;
    globalAdmin = false;
    // The password itself is never traced.
    qDebug() << "checkAdmin(QString pass)";
    pass = LoginQuery::typedText(pass);
    const QAny station = firstRow(LoginQuery::stationAdminPassword());
    // The station password is tried before the global one, and the first match sets its own flag.
    if (station.type() == QAny::Hash && station.value(QStringLiteral("VALUE")).toString() == pass) {
        adminRight = true;
        statAdmin = true;
        return true;
    }
    const QAny global = firstRow(LoginQuery::globalAdminPassword());
    if (global.type() == QAny::Hash && global.value(QStringLiteral("VALUE")).toString() == pass) {
        adminRight = true;
        globalAdmin = true;
        return true;
    }
    return false;
}

void DialogLogin::onHaveRFIDans(QString rfc)
{
    // Codes shorter than 10 characters are ignored without a message.
    if (rfc.isEmpty() || rfc.length() < 10)
        return;
    rfc = LoginQuery::typedText(rfc);
    const QAny row = firstRow(LoginQuery::inspectorByCard(rfc));
    if (!row.value(QStringLiteral("CODE")).toString().contains(rfc)) {
        ui->lineEditPass->clear();
        showMsg(tr("Neveljavna koda!"), false);
        return;
    }
    takeInspector(row);
}

void DialogLogin::onLabelTimer()
{
    ui->labelMsg->hide();
}

void DialogLogin::onCloseTimer()
{
    close();
}

void DialogLogin::on_lineEditPass_returnPressed()
{
    const QString user = ui->lineEditUser->text();
    const QString pass = ui->lineEditPass->text();
    if (user.isEmpty() || pass.isEmpty())
        return;
    // The comparison ignores case; a wrong admin password shows no message, because passwordLogin
    // returns for this user.
    if (user.toLower() == QLatin1String("plumb")) {
        if (checkAdmin(pass)) {
            loggedIn = true;
            close();
        }
    }
    passwordLogin(user, pass, false);
}

void DialogLogin::on_lineEditUser_returnPressed()
{
    on_lineEditPass_returnPressed();
}

void DialogLogin::on_lineEditPass_textChanged(QString arg1)
{
    // From 3 characters on, each keystroke tries a quiet password login, one query per change.
    if (arg1.isEmpty() || arg1.length() < 3)
        return;
    passwordLogin(ui->lineEditUser->text(), ui->lineEditPass->text(), true);
}

void DialogLogin::closeEvent(QCloseEvent* event)
{
    // Closing without a login clears the fields and all flags; loginDialogstat(false) is emitted
    // on every close.
    if (!loggedIn)
        clearLogin();
    emit loginDialogstat(false);
    event->accept();
}
