#include "client/update/dialogupdate.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QTextCodec>
#include <QTimer>
#include <QUrl>

#include "center/qany.h"
#include "client/db.h"
#include "client/dialoglogin.h"
#include "client/globals.h"
#include "client/update/downloadwindow.h"
#include "client/util.h"
#include "platform/Process.h"
#include "ui_dialogupdate.h"

#ifndef KORVA_UPDATE_DEFAULT_URL
#define KORVA_UPDATE_DEFAULT_URL "https://update.korva3.invalid/Korva3TerClient/"
#endif

static void initUpdateResources() { Q_INIT_RESOURCE(dialogupdate); }

namespace {

const char* const kListFile = "update/dir.txt";
const char* const kDefaultUser = "lundratest";
const char* const kDefaultPass = "Ru%Lamp5206";

// Log kind of the update's own lines: an empty type word.
const int kUpdateLogType = 7;

// Whether the update file name carries the unit code; shared by all dialogs.
bool g_unitFormOn = false;

}  // namespace

const char* const DialogUpdate::kUpdateFileName = "Korva3TerClientUpdate002.exe";

QString DialogUpdate::defaultUrl() { return QStringLiteral(KORVA_UPDATE_DEFAULT_URL); }

UpdateEnv UpdateEnv::fromClient()
{
    UpdateEnv e;
    e.getConfig = [](const QString& key) { return getConfigL(key); };
    e.setConfig = [](const QString& key, const QString& value) { return setConfigL(key, value); };
    e.log = [](const QString& text, int type) {
        if (DataBase* db = localDataBase())
            db->log(text, type);
    };
    e.isAdmin = [] { return loginDialog() && loginDialog()->isAdmin(); };
    e.isDebugMode = [] { return loginDialog() && loginDialog()->isDebugMode(); };
    e.quit = [] {
        if (QApplication* app = application())
            app->quit();
        else
            QCoreApplication::quit();
    };
    return e;
}

bool checkUpdate()
{
    qDebug() << "************************UPDATE: checkUpdate()";
    DialogUpdate* dialog = new DialogUpdate(nullptr);
    const bool result = dialog->checkAndUpdate();
    delete dialog;
    return result;
}

QString DialogUpdate::msg(Qt::GlobalColor color, const QString& text)
{
    const char* value = nullptr;
    switch (color) {
    case Qt::red: value = "Red"; break;
    case Qt::green: value = "Green"; break;
    case Qt::blue: value = "Blue"; break;
    case Qt::darkGreen: value = "#008000"; break;
    case Qt::gray: value = "#a0a0a4"; break;
    case Qt::lightGray: value = "#c0c0c0"; break;
    case Qt::cyan: value = "#00ffff"; break;
    default: return text;
    }
    return QStringLiteral("<font color=\"%1\" > <b>%2: %3</b> </font><br>")
        .arg(QLatin1String(value), QTime::currentTime().toString(QStringLiteral("hh:mm:ss")), text);
}

DialogUpdate::DialogUpdate(QWidget* parent) : DialogUpdate(parent, UpdateEnv::fromClient()) {}

DialogUpdate::DialogUpdate(QWidget* parent, const UpdateEnv& env_)
    : QDialog(parent), ui(new Ui::DialogUpdate), env(env_)
{
    initUpdateResources();
    ui->setupUi(this);
    setUp();
}

void DialogUpdate::setUp()
{
    ui->lineEditUpdateFile->setText(QLatin1String(kUpdateFileName));

    QAny info = QAny::fromJson(env.getConfig(QStringLiteral("UPDINFO")));
    if (info.type() == QAny::Hash && info.contains(QStringLiteral("URL"))) {
        url = info[QStringLiteral("URL")].toString();
        user = info.contains(QStringLiteral("USER")) ? info[QStringLiteral("USER")].toString() : QString();
        password = info.contains(QStringLiteral("PASS")) ? info[QStringLiteral("PASS")].toString() : QString();
    } else {
        url = defaultUrl();
        user = QLatin1String(kDefaultUser);
        password = QLatin1String(kDefaultPass);
        // Anything that is no object is replaced by one holding the defaults.
        if (info.type() != QAny::Hash)
            info = QAny(QAny::Hash);
        info[QStringLiteral("URL")] = QAny(url);
        info[QStringLiteral("USER")] = QAny(user);
        info[QStringLiteral("PASS")] = QAny(password);
        env.setConfig(QStringLiteral("UPDINFO"), info.toJson());
    }

    storedUrl = url;
    storedUser = user;
    storedPassword = password;

    // The address without user:password@, as everywhere it is shown.
    ui->lineEditUrl->setText(shownAddress(url));
    ui->lineEditPassword->setText(password);
    ui->lineEditUser->setText(user);

    ui->lineEditUpdateFile->setReadOnly(!env.isAdmin());
    ui->groupBoxCfg->setVisible(env.isDebugMode());
    setMaximumHeight(height() - 100);
    ui->toolButtonSave->setEnabled(false);

    connect(ui->lineEditPassword, SIGNAL(textChanged(QString)), this, SLOT(onEnableSave()));
    connect(ui->lineEditUrl, SIGNAL(textChanged(QString)), this, SLOT(onEnableSave()));
    connect(ui->lineEditUser, SIGNAL(textChanged(QString)), this, SLOT(onEnableSave()));

    ui->pushButtonUpdate->hide();
    updateReady = false;
    // The password stays out of the trace, also one written into the address.
    qDebug() << "************************UPDATE: DialogUpdate:: " << QUrl(url).toString(QUrl::RemoveUserInfo) << user;
}

DialogUpdate::~DialogUpdate() { delete ui; }

bool DialogUpdate::checkAndUpdate()
{
    processEvents();
    checkBck();
    if (!updateReady)
        return false;
    env.log(QStringLiteral("Ponovni zagon za posodobitev."), kUpdateLogType);
    on_pushButtonUpdate_clicked();
    return started;
}

void DialogUpdate::on_pushButtonDoBck_clicked() { checkBck(); }

bool DialogUpdate::isPlaceholder(const QString& address)
{
    // The reserved top-level name never resolves: the build's default
    // address, written where no UPDINFO was stored, is such a name.
    const QString host = QUrl(address).host().toLower();
    return host == QLatin1String("invalid") || host.endsWith(QLatin1String(".invalid"));
}

void DialogUpdate::checkBck()
{
    ui->pushButtonUpdate->hide();
    ui->textEdit->clear();
    if (isPlaceholder(url)) {
        const QString text = QStringLiteral("Posodobitev na daljavo: strežnik za posodobitve ni nastavljen, "
                                            "preverjanje izpuščeno");
        ui->textEdit->append(msg(Qt::blue, text));
        env.log(text, kUpdateLogType);
        return;
    }
    // Nothing is downloaded where the program could not be trusted (an empty
    // address ends in the download window as before).
    const QString refused = url.isEmpty() ? QString() : DownloadWindow::refusal(url);
    if (!refused.isEmpty()) {
        const QString text = QStringLiteral("Posodobitev na daljavo: %1").arg(refused);
        ui->textEdit->append(msg(Qt::red, text));
        env.log(text, 2);
        return;
    }
    // The downloaded program is run: its folder is one that only this user
    // can change. Another user's folder (the client's folder is shared by a
    // group) is said, not silently failed on.
    const QString folderProblem = DownloadWindow::prepareFolder(QStringLiteral("update"));
    if (!folderProblem.isEmpty()) {
        const QString text = QStringLiteral("Posodobitve ni mogoče prenesti: %1").arg(folderProblem);
        ui->textEdit->append(msg(Qt::red, text));
        env.log(QStringLiteral("Posodobitev na daljavo: %1").arg(text), 3);
        QMessageBox::critical(nullptr, QStringLiteral("Posodobitev"), text);
        return;
    }
    QFile::remove(kListFile);

    const QString name = ui->lineEditUpdateFile->text();
    qDebug() << "on_pushButtonDoBck_clicked(): " << name;

    DownloadWindow* listing = new DownloadWindow(this, url, true, user, password);
    connect(listing, SIGNAL(msg(QString)), this, SLOT(onMsg(QString)));
    listing->setWindowFlags(Qt::WindowStaysOnTopHint);
    listing->setModal(true);
    if (listing->exec() == QDialog::Rejected) {
        // A folder changed since the check above gets the same one row as
        // the check's own refusal; the window said so in its box.
        if (!listing->folderRefusal().isEmpty()) {
            env.log(QStringLiteral("Posodobitev na daljavo: %1").arg(listing->folderRefusal()), 3);
            return;
        }
        env.log(QStringLiteral("Posodobitev na daljavo: napaka prenosa vsebine"), kUpdateLogType);
        if (!listing->sslErrorText().isEmpty())
            env.log(QStringLiteral("Posodobitev na daljavo: napaka SSL: %1").arg(listing->sslErrorText()), 3);
        return;
    }
    delete listing;

    if (!haveUpdate(name))
        return;

    DownloadWindow* program = new DownloadWindow(this, url + name, false, user, password);
    connect(program, SIGNAL(msg(QString)), this, SLOT(onMsg(QString)));
    program->setWindowFlags(Qt::WindowStaysOnTopHint);
    program->setModal(true);
    if (program->exec() == QDialog::Accepted) {
        env.log(QStringLiteral("Posodobitev na daljavo: prenos OK"), kUpdateLogType);
        downloadedProgram = program->targetPath();
        ui->pushButtonUpdate->show();
        updateReady = true;
    } else if (!program->sslErrorText().isEmpty()) {
        env.log(QStringLiteral("Posodobitev na daljavo: napaka SSL: %1").arg(program->sslErrorText()), 3);
    } else if (!program->folderRefusal().isEmpty()) {
        // The folder changed since the check above: the window said so in its box.
        env.log(QStringLiteral("Posodobitev na daljavo: %1").arg(program->folderRefusal()), 3);
    }
    delete program;
}

bool DialogUpdate::haveUpdate(QString name)
{
    qDebug() << "haveUpdate: " << kListFile;
    ui->textEdit->clear();
    QFile file(kListFile);
    if (!file.exists()) {
        qDebug() << "haveUpdate: not exists " << kListFile;
        ui->textEdit->append(msg(Qt::red, QStringLiteral("Napaka v povezavi!")));
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "haveUpdate: cannot open " << kListFile;
        ui->textEdit->append(msg(Qt::red, QStringLiteral("Napaka v povezavi!")));
        return false;
    }
    const QByteArray bytes = file.readAll();
    const QString text = QTextCodec::codecForHtml(bytes)->toUnicode(bytes);
    qDebug() << "haveUpdate: " << text;
    const bool exists = text.contains(name);
    if (exists)
        ui->textEdit->append(msg(Qt::blue, QStringLiteral("Posodobitev %1 pripravljena za namestitev!")
                                               .arg(ui->lineEditUpdateFile->text())));
    else
        ui->textEdit->append(msg(Qt::blue, QStringLiteral("Ni posodobitev!")));
    return exists;
}

void DialogUpdate::on_pushButtonUpdate_clicked()
{
    started = false;
    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setStandardButtons(QMessageBox::Ok);
    box.setFont(font());
    box.setText(QStringLiteral("Na voljo so posodobitve!\n\nPonovni zagon programa..."));
    QTimer::singleShot(3000, &box, SLOT(accept()));
    box.exec();

    const QStringList arguments = QCoreApplication::arguments();
    // The program started is the one just downloaded, below the working directory.
    QString program = downloadedProgram;
    if (program.isEmpty())
        program = QDir::current().absoluteFilePath(QStringLiteral("update/") + ui->lineEditUpdateFile->text());
    qDebug() << "on_pushButtonUpdate_clicked()" << program;

    QString error;
    QString runPath;
    if (!updateReady || !QFileInfo(program).isFile()) {
        error = QStringLiteral("%1: ni prenesena").arg(program);
    } else {
        // Checked as it lies now: only the user can have changed it since.
        error = DownloadWindow::programProblem(program, &runPath);
        if (error.isEmpty() && Platform::StartDetached(runPath, arguments, &error)) {
            started = true;
            env.quit();
            return;
        }
    }
    const QString text = QStringLiteral("Posodobitve ni mogoče zagnati: %1").arg(error);
    qDebug() << "on_pushButtonUpdate_clicked()" << text;
    ui->textEdit->append(msg(Qt::red, text));
    env.log(QStringLiteral("Posodobitev na daljavo: %1").arg(text), 3);
    QMessageBox::critical(nullptr, QStringLiteral("Posodobitev"), text);
}

void DialogUpdate::onMsg(QString line) { ui->textEdit->append(line); }

QString DialogUpdate::shownAddress(const QString& address)
{
    // user:password@ ends at the last '@' of the authority. An address that
    // does not parse may hold a '/' in its password: there the last '@'
    // before the query counts.
    const int start = address.indexOf(QLatin1String("//"));
    if (start < 0)
        return address;
    QString ends = QStringLiteral("?#");
    if (QUrl(address).isValid())
        ends += QLatin1Char('/');
    int end = address.size();
    for (const QChar c : ends) {
        const int at = address.indexOf(c, start + 2);
        if (at >= 0)
            end = qMin(end, at);
    }
    const int at = address.lastIndexOf(QLatin1Char('@'), end - 1);
    if (at < start + 2)
        return address;
    return address.left(start + 2) + address.mid(at + 1);
}

// Whether two addresses name the same server: scheme, host and port (the
// scheme's own where none is written), as the download reads them. The
// path and user:password@ do not count; an address that names no host is
// the same only as itself.
static bool sameServer(const QString& a, const QString& b)
{
    const QString shownA = DialogUpdate::shownAddress(a);
    const QString shownB = DialogUpdate::shownAddress(b);
    if (shownA == shownB)
        return true;
    const QUrl x(shownA);
    const QUrl y(shownB);
    if (!x.isValid() || !y.isValid() || x.host().isEmpty())
        return false;
    const auto port = [](const QUrl& u) {
        const QString scheme = u.scheme();
        return u.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
    };
    // QUrl writes scheme and host in lower case.
    return x.scheme() == y.scheme() && x.host() == y.host() && port(x) == port(y);
}

void DialogUpdate::onEnableSave()
{
    // The field shows the address without user:password@. Those stored in
    // it, and the stored user and password, belong to the stored address's
    // server: a typing slip must not send them to another host. An address
    // typed with its own user:password@ is taken as typed.
    const QString shown = ui->lineEditUrl->text();
    const bool sameAsStored = sameServer(shown, storedUrl);
    const int at = shown.indexOf(QLatin1String("//"));
    if (sameAsStored && shownAddress(shown) == shown && at >= 0) {
        const int start = storedUrl.indexOf(QLatin1String("//"));
        const QString userInfo = storedUrl.mid(start + 2, storedUrl.size() - shownAddress(storedUrl).size());
        url = shown.left(at + 2) + userInfo + shown.mid(at + 2);
    } else {
        url = shown;
    }
    if (sameAsStored != onStoredServer) {
        // The fields are emptied where they hold the stored pair, and given
        // it back on the way back; what was typed into them stays.
        onStoredServer = sameAsStored;
        const QSignalBlocker blockUser(ui->lineEditUser);
        const QSignalBlocker blockPassword(ui->lineEditPassword);
        const QPair<QLineEdit*, QString> fields[] = {{ui->lineEditUser, storedUser},
                                                     {ui->lineEditPassword, storedPassword}};
        for (const auto& field : fields) {
            if (!sameAsStored && field.first->text() == field.second)
                field.first->clear();
            else if (sameAsStored && field.first->text().isEmpty())
                field.first->setText(field.second);
        }
    }
    password = ui->lineEditPassword->text();
    user = ui->lineEditUser->text();
    ui->toolButtonSave->setEnabled(true);
}

void DialogUpdate::on_toolButtonSave_clicked()
{
    QAny info(QAny::Hash);
    info[QStringLiteral("URL")] = QAny(url);
    info[QStringLiteral("USER")] = QAny(user);
    info[QStringLiteral("PASS")] = QAny(password);
    if (!env.setConfig(QStringLiteral("UPDINFO"), info.toJson()))
        return;
    // What is saved is what belongs to the server from now on.
    storedUrl = url;
    storedUser = user;
    storedPassword = password;
    onStoredServer = true;
}

void DialogUpdate::on_toolButtonLoc_clicked()
{
    const QString name = QLatin1String(kUpdateFileName);
    if (!g_unitFormOn) {
        int unit = 0;
        ui->lineEditUpdateFile->setText(unitCodeSetting(&unit) ? QStringLiteral("%1%2").arg(unit).arg(name) : name);
    } else {
        ui->lineEditUpdateFile->setText(name);
    }
    g_unitFormOn = !g_unitFormOn;
}
