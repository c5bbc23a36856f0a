#include "client/update/downloadwindow.h"

#include <algorithm>
#include <iterator>

#include <QAuthenticator>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressDialog>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QVBoxLayout>

#include "client/dialoglogin.h"
#include "client/globals.h"
#include "client/update/dialogupdate.h"
#include "platform/OwnerOnlyFile.h"
#include "ui_downloadwindow.h"

namespace {

const char* const kListFile = "update/dir.txt";

// [UPDATE] CAFILE: PEM file of the certificate authorities the update server's
// certificate must chain to, the only ones trusted (none set: nothing is
// downloaded). [UPDATE] TIMEOUT: seconds without any data after which a
// transfer is given up.
struct UpdateSettings {
    QString caFile;
    int timeoutSeconds = 30;
};

UpdateSettings readSettings()
{
    QSettings settings(settingsFileName(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("UPDATE"));
    UpdateSettings s;
    s.caFile = settings.value(QStringLiteral("CAFILE")).toString();
    bool ok = false;
    const int t = settings.value(QStringLiteral("TIMEOUT"), 30).toInt(&ok);
    if (ok && t > 0)
        s.timeoutSeconds = t;
    settings.endGroup();
    return s;
}

// Why a folder or file is not the user's alone, in the words of the boxes.
QString ownerOnlyText(const Platform::OwnerOnlyCheck& check)
{
    const QString path = QDir::toNativeSeparators(check.path);
    switch (check.result) {
    case Platform::OwnerOnly::Yes: return QString();
    case Platform::OwnerOnly::Missing: return QStringLiteral("%1 ne obstaja").arg(path);
    case Platform::OwnerOnly::Link: return QStringLiteral("%1 je simbolna povezava").arg(path);
    case Platform::OwnerOnly::WrongKind: return QStringLiteral("%1 ni navadna mapa ali datoteka").arg(path);
    case Platform::OwnerOnly::OtherOwner: return QStringLiteral("%1 je last drugega uporabnika").arg(path);
    case Platform::OwnerOnly::OthersMayWrite:
        return QStringLiteral("%1 lahko spreminjajo tudi drugi uporabniki").arg(path);
    case Platform::OwnerOnly::Failed: break;
    }
    return QStringLiteral("%1: %2").arg(path, check.error);
}

}  // namespace

QString DownloadWindow::withoutPassword(QString text, const QUrl& address)
{
    const QString password = address.password(QUrl::FullyDecoded);
    if (password.isEmpty())
        return text;
    // Qt writes the password in as many ways as it has formats: plain, fully
    // encoded, and mixed (in a whole address "a/%ž" is "a%2F%25ž", in the user
    // part alone "a/%25ž"). Every combination of the formats that a text can
    // hold is covered.
    const QUrl::ComponentFormattingOption flags[] = {QUrl::EncodeSpaces, QUrl::EncodeUnicode,
                                                     QUrl::EncodeDelimiters, QUrl::EncodeReserved,
                                                     QUrl::DecodeReserved};
    const int combinations = 1 << int(std::size(flags));
    const auto afterColon = [](const QString& userInfo) {
        return userInfo.mid(userInfo.indexOf(QLatin1Char(':')) + 1);
    };
    QStringList forms{password};
    for (int bits = 0; bits < combinations; ++bits) {
        QUrl::ComponentFormattingOptions format = QUrl::PrettyDecoded;
        for (int i = 0; i < int(std::size(flags)); ++i)
            if (bits & (1 << i))
                format |= flags[i];
        // The address as a whole becomes the address without user:password@,
        // so that the text still names it.
        const QString whole = address.toString(format);
        text.replace(whole, address.toString(format | QUrl::RemoveUserInfo));
        // The user part of the whole address, of the authority and alone.
        const QString server = address.toString(format | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
        const int from = server.indexOf(QLatin1String("//")) + 2;
        forms << afterColon(server.mid(from, server.lastIndexOf(QLatin1Char('@')) - from));
        const QString authority = address.authority(format);
        forms << afterColon(authority.left(authority.lastIndexOf(QLatin1Char('@'))));
        forms << afterColon(address.userInfo(format)) << address.password(format);
    }
    forms.removeDuplicates();
    forms.removeAll(QString());
    // The longest first: one form may hold another.
    std::sort(forms.begin(), forms.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& form : forms)
        text.replace(form, QStringLiteral("***"));
    return text;
}

QString DownloadWindow::prepareFolder(const QString& folder)
{
    return ownerOnlyText(Platform::MakeOwnerOnlyFolder(folder));
}

QString DownloadWindow::programProblem(const QString& program, QString* runPath)
{
    const QFileInfo info(QDir::current().absoluteFilePath(program));
    const Platform::OwnerOnlyCheck check = Platform::CheckOwnerOnlyProgram(info.absolutePath(), info.fileName());
    if (check.ok() && runPath)
        *runPath = check.path;
    return ownerOnlyText(check);
}

QList<QSslCertificate> DownloadWindow::trustedAuthorities(QString* why)
{
    const QString caFile = readSettings().caFile;
    if (caFile.isEmpty()) {
        if (why)
            *why = tr("[UPDATE] CAFILE ni nastavljen, zato se nič ne prenese");
        return {};
    }
    const QList<QSslCertificate> authorities = QSslCertificate::fromPath(caFile, QSsl::Pem);
    if (authorities.isEmpty() && why)
        *why = tr("v CAFILE %1 ni nobenega overitelja, zato se nič ne prenese").arg(caFile);
    return authorities;
}

QString DownloadWindow::refusal(const QString& urlText)
{
    const QUrl address(urlText);
    if (address.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return tr("naslov %1 ni https, zato se nič ne prenese").arg(address.toString(QUrl::RemoveUserInfo));
    QString why;
    trustedAuthorities(&why);
    return why;
}

DownloadWindow::DownloadWindow(QWidget* parent, QString urlText, bool mode,
                               const QString& user_, const QString& password_)
    : QDialog(parent), user(user_), password(password_)
{
    if (urlText.isEmpty()) {
        // Nothing to ask for; exec() ends the window at once.
        earlyFailure = tr("Naslov posodobitev ni nastavljen.");
        return;
    }
    // The address is used as configured: an https address stays https.
    url = QUrl(urlText);
    earlyFailure = refusal(urlText);
    if (!earlyFailure.isEmpty())
        return;
    caCertificates = trustedAuthorities(nullptr);

    urlLabel = new QLabel(tr("&URL:"));
    statusLabel = new QLabel(url.toString(QUrl::RemoveUserInfo));
    statusLabel->setWordWrap(true);

    progressDialog = new QProgressDialog(this);
    if (parent)
        progressDialog->setFont(parent->font());
    progressDialog->setWindowFlags(progressDialog->windowFlags() | Qt::WindowStaysOnTopHint);

    const UpdateSettings settings = readSettings();
    stallSeconds = settings.timeoutSeconds;
    stallTimer = new QTimer(this);
    stallTimer->setSingleShot(true);
    stallTimer->setInterval(stallSeconds * 1000);
    connect(stallTimer, &QTimer::timeout, this, &DownloadWindow::transferStalled);

    connect(progressDialog, SIGNAL(canceled()), this, SLOT(cancelDownload()));
    connect(&qnam, SIGNAL(authenticationRequired(QNetworkReply*, QAuthenticator*)), this,
            SLOT(slotAuthenticationRequired(QNetworkReply*, QAuthenticator*)));
    connect(&qnam, SIGNAL(sslErrors(QNetworkReply*, QList<QSslError>)), this,
            SLOT(sslErrors(QNetworkReply*, QList<QSslError>)));

    QHBoxLayout* topLayout = new QHBoxLayout;
    QVBoxLayout* labelLayout = new QVBoxLayout;
    labelLayout->addWidget(urlLabel);
    topLayout->addLayout(labelLayout);
    topLayout->addWidget(statusLabel);
    setLayout(topLayout);
    setWindowTitle(tr("HTTP"));
    setMinimumWidth(500);
    statusLabel->hide();
    urlLabel->hide();

    if (!mode) {
        progressDialog->show();
        downloadFile();
    } else {
        progressDialog->reset();
        progressDialog->hide();
        downloadDirContents();
    }
}

DownloadWindow::~DownloadWindow()
{
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        delete reply;
        reply = nullptr;
    }
    if (file) {
        // A transfer that never finished leaves nothing half-written behind.
        file->close();
        file->remove();
        delete file;
        file = nullptr;
    }
}

int DownloadWindow::exec()
{
    if (!earlyFailure.isEmpty()) {
        if (progressDialog)
            progressDialog->hide();
        emit msg(DialogUpdate::msg(Qt::red, earlyFailure));
        // Said as the update dialog says it before its own download.
        if (!refusedFolder.isEmpty())
            QMessageBox::critical(nullptr, QStringLiteral("Posodobitev"), refusedFolder);
        setResult(QDialog::Rejected);
        return QDialog::Rejected;
    }
    return QDialog::exec();
}

bool DownloadWindow::openTarget(const QString& name, bool program)
{
    targetFile = QDir::current().absoluteFilePath(name);
    // The window's own check, whoever opened it and whatever changed since
    // the caller's: a folder that nobody else can change, and a new file in
    // it, so that whatever stood there before is not written through, and
    // what is run is what came.
    const QString folderProblem = prepareFolder(QFileInfo(targetFile).absolutePath());
    if (!folderProblem.isEmpty()) {
        refusedFolder = QStringLiteral("Posodobitve ni mogoče prenesti: %1").arg(folderProblem);
        earlyFailure = refusedFolder;
        return false;
    }
    QString why;
    if (Platform::ReplaceWithOwnerOnlyFile(targetFile, program, &why)) {
        file = new QFile(name);
        if (file->open(QIODevice::WriteOnly | QIODevice::Truncate))
            return true;
        why = file->errorString();
        delete file;
        file = nullptr;
    }
    earlyFailure = tr("Ne morem shraniti datoteke %1: %2.").arg(name, why);
    return false;
}

void DownloadWindow::downloadDirContents()
{
    // The old listing goes only once the folder has been checked (openTarget).
    if (!openTarget(kListFile, false))
        return;
    httpRequestAborted = false;
    processEvents();
    qDebug() << "void DownloadWindow::downloadDirContents()" << url.toString(QUrl::RemoveUserInfo);
    startRequest(url);
}

void DownloadWindow::downloadFile()
{
    const QString path = url.path(QUrl::FullyDecoded);
    const QString name = QStringLiteral("update/") + path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (!openTarget(name, true))
        return;
    progressDialog->setWindowTitle(tr("HTTP"));
    progressDialog->setLabelText(tr("Preverjanje posodobitev.."));
    progressDialog->show();
    httpRequestAborted = false;
    processEvents();
    qDebug() << "void DownloadWindow::downloadFile() 3:" << url.toString(QUrl::RemoveUserInfo);
    startRequest(url);
}

void DownloadWindow::startRequest(QUrl address)
{
    QNetworkRequest request(address);
    // The length the server announces is checked against what was stored, so
    // the body must arrive as it is on the server.
    request.setRawHeader("Accept-Encoding", "identity");
    // Only these: setting them also ends the loading of the system's.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(caCertificates);
    request.setSslConfiguration(ssl);
    bytesStored = 0;
    writeFailed = false;
    stalled = false;
    reply = qnam.get(request);
    connect(reply, SIGNAL(finished()), this, SLOT(httpFinished()));
    connect(reply, SIGNAL(readyRead()), this, SLOT(httpReadyRead()));
    connect(reply, SIGNAL(downloadProgress(qint64, qint64)), this,
            SLOT(updateDataReadProgress(qint64, qint64)));
    stallTimer->start();
}

void DownloadWindow::cancelDownload()
{
    statusLabel->setText(tr("Prenos prekinjen."));
    emit msg(DialogUpdate::msg(Qt::red, tr("Prenos prekinjen.")));
    httpRequestAborted = true;
    if (reply)
        reply->abort();
    reject();
    close();
}

void DownloadWindow::transferStalled()
{
    if (!reply)
        return;
    qDebug() << "void DownloadWindow::transferStalled()" << stallSeconds;
    stalled = true;
    reply->abort();
}

QString DownloadWindow::completionError() const
{
    if (writeFailed)
        return tr("Ne morem shraniti datoteke %1").arg(targetFile);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200)
            return tr("HTTP %1").arg(status);
    }
    bool known = false;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && announced != bytesStored)
        return tr("nepopoln prenos (%1 od %2 bajtov)").arg(bytesStored).arg(announced);
    return QString();
}

void DownloadWindow::httpFinished()
{
    qDebug() << "void DownloadWindow::httpFinished() 1";
    stallTimer->stop();
    if (progressDialog)
        progressDialog->hide();
    if (httpRequestAborted) {
        if (file) {
            file->close();
            file->remove();
            delete file;
            file = nullptr;
        }
        reply->deleteLater();
        reply = nullptr;
        return;
    }

    file->flush();
    file->close();
    if (file->error() != QFileDevice::NoError)
        writeFailed = true;
    qDebug() << "void DownloadWindow::httpFinished() 2";
    const QVariant redirectionTarget = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);

    bool success = false;
    QString failure;
    if (stalled)
        failure = tr("v %1 s ni prišel noben podatek").arg(stallSeconds);
    else if (reply->error() != QNetworkReply::NoError)
        failure = withoutPassword(withoutPassword(reply->errorString(), reply->url()), url);

    if (failure.isEmpty() && !redirectionTarget.isNull()) {
        qDebug() << "void DownloadWindow::httpFinished() 2-2";
        const QUrl newUrl = url.resolved(redirectionTarget.toUrl());
        if (loginDialog() && loginDialog()->isDebugMode())
            emit msg(DialogUpdate::msg(Qt::blue, tr("Ni Posodobitve %1 !").arg(newUrl.toString(QUrl::RemoveUserInfo))));
        else
            emit msg(DialogUpdate::msg(Qt::blue, tr("Ni Posodobitve !")));
        reply->deleteLater();
        reply = nullptr;
        delete file;
        file = nullptr;
        reject();
        return;
    }
    if (failure.isEmpty())
        failure = completionError();

    if (!failure.isEmpty()) {
        qDebug() << "void DownloadWindow::httpFinished() 2-1" << failure;
        file->remove();
        const QString text = tr("Prenos neuspešen: %1.").arg(failure);
        emit msg(DialogUpdate::msg(Qt::red, text));
        QMessageBox::information(this, tr("HTTP"), text, QMessageBox::Ok);
    } else if (const QString folderProblem = prepareFolder(QFileInfo(targetFile).absolutePath());
               !folderProblem.isEmpty()) {
        // The folder was swapped while the transfer ran: what came is not
        // where the caller reads it. Nothing at the path is touched.
        refusedFolder = QStringLiteral("Posodobitve ni mogoče prenesti: %1").arg(folderProblem);
        emit msg(DialogUpdate::msg(Qt::red, refusedFolder));
        QMessageBox::critical(nullptr, QStringLiteral("Posodobitev"), refusedFolder);
    } else {
        qDebug() << "void DownloadWindow::httpFinished() 2-3";
        statusLabel->setText(tr("Prenos OK: %1 ").arg(url.toString(QUrl::RemoveUserInfo)));
        success = true;
    }
    qDebug() << "void DownloadWindow::httpFinished() 3";
    reply->deleteLater();
    reply = nullptr;
    delete file;
    file = nullptr;
    if (success)
        accept();
    else
        reject();
}

void DownloadWindow::httpReadyRead()
{
    stallTimer->start();
    if (!file || !reply)
        return;
    const QByteArray data = reply->readAll();
    if (writeFailed)
        return;
    if (file->write(data) != data.size()) {
        writeFailed = true;
        qDebug() << "void DownloadWindow::httpReadyRead()" << file->fileName() << file->errorString();
        reply->abort();
        return;
    }
    bytesStored += data.size();
}

void DownloadWindow::updateDataReadProgress(qint64 bytesRead, qint64 totalBytes)
{
    stallTimer->start();
    if (httpRequestAborted || !progressDialog->isVisible())
        return;
    const auto clamp = [](qint64 v) { return int(qBound<qint64>(-1, v, INT_MAX)); };
    progressDialog->setMaximum(clamp(totalBytes));
    progressDialog->setValue(clamp(bytesRead));
}

void DownloadWindow::slotAuthenticationRequired(QNetworkReply*, QAuthenticator* authenticator)
{
    // Answered once: credentials the server refused are not sent again, so a
    // wrong pair ends the request with the server's refusal.
    if (++authAnswers > 1)
        return;
    QDialog dlg;
    Ui::Dialog ui;
    ui.setupUi(&dlg);
    dlg.adjustSize();
    ui.siteDescription->setText(tr("%1 at %2").arg(authenticator->realm(), url.host()));
    ui.userEdit->setText(user);
    ui.passwordEdit->setText(password);
    authenticator->setUser(ui.userEdit->text());
    authenticator->setPassword(ui.passwordEdit->text());
}

void DownloadWindow::sslErrors(QNetworkReply*, QList<QSslError> errors)
{
    // Never ignored: the request ends with its SSL error, which httpFinished
    // reports as a failed download.
    QStringList texts;
    for (const QSslError& e : errors)
        texts << e.errorString();
    sslText = texts.join(QStringLiteral(", "));
    qDebug() << "void DownloadWindow::sslErrors()" << sslText;
    emit msg(DialogUpdate::msg(Qt::red, tr("One or more SSL errors has occurred: %1").arg(sslText)));
}
