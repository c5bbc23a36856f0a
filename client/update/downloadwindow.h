// Downloads one address of the update web server into one file below "update/".
#pragma once

#include <QDialog>
#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QUrl>

class QAuthenticator;
class QFile;
class QLabel;
class QNetworkReply;
class QProgressDialog;
class QTimer;

class DownloadWindow : public QDialog
{
    Q_OBJECT

public:
    // mode true: the listing into "update/dir.txt"; false: the file the address
    // names into "update/". user/password answer the server's HTTP authentication.
    // The request is sent at once; run the window with exec().
    DownloadWindow(QWidget* parent, QString url, bool mode,
                   const QString& user = QString(), const QString& password = QString());
    ~DownloadWindow() override;

    void startRequest(QUrl url);

    // A window that could not send its request ends here at once, rejected,
    // after emitting its red line (the caller has connected msg by then).
    int exec() override;

    // Why the address may not be downloaded from, or "" when it may: only an
    // https address, and only with the authorities of [UPDATE] CAFILE (the
    // downloaded program is run, and the address comes from the station's
    // UPDINFO, which anyone with the administrator password can change).
    static QString refusal(const QString& url);
    // The authorities of [UPDATE] CAFILE; empty, with *why set, when none is
    // configured or the file holds none.
    static QList<QSslCertificate> trustedAuthorities(QString* why);

    // The text with the password of address masked in every form Qt writes
    // it in, and the address itself named without user:password@ (a network
    // error names the address as requested, user:password@ included).
    static QString withoutPassword(QString text, const QUrl& address);

    // Makes folder one that only this user can change (see README); "" when
    // it is, else why not, for the box.
    static QString prepareFolder(const QString& folder);
    // Why the downloaded program may not be run ("" when it may): it and its
    // folder must be this user's alone. *runPath gets the path to start.
    static QString programProblem(const QString& program, QString* runPath);

    // Absolute path of the target file (empty until one was chosen).
    QString targetPath() const { return targetFile; }
    // The SSL errors that ended the download, joined; empty when there were none.
    QString sslErrorText() const { return sslText; }
    // "Posodobitve ni mogoče prenesti: ..." when the target's folder is not the
    // user's alone (see prepareFolder), before the transfer or after it; else
    // empty.
    QString folderRefusal() const { return refusedFolder; }

signals:
    void msg(QString);

private slots:
    void downloadFile();
    void downloadDirContents();
    void cancelDownload();
    void httpFinished();
    void httpReadyRead();
    void updateDataReadProgress(qint64 bytesRead, qint64 totalBytes);
    void slotAuthenticationRequired(QNetworkReply*, QAuthenticator*);
    void sslErrors(QNetworkReply*, QList<QSslError> errors);
    void transferStalled();

private:
    bool openTarget(const QString& name, bool program);
    QString completionError() const;

    QLabel* statusLabel = nullptr;
    QLabel* urlLabel = nullptr;
    QProgressDialog* progressDialog = nullptr;
    QUrl url;
    QNetworkAccessManager qnam;
    QNetworkReply* reply = nullptr;
    QFile* file = nullptr;
    bool httpRequestAborted = false;

    QString user;
    QString password;
    int authAnswers = 0;
    QString targetFile;
    qint64 bytesStored = 0;
    bool writeFailed = false;
    bool stalled = false;
    int stallSeconds = 30;
    QTimer* stallTimer = nullptr;
    QString sslText;
    QString earlyFailure;
    QString refusedFolder;
    QList<QSslCertificate> caCertificates;
};
