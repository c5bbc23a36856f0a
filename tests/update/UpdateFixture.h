// A working folder with Korva3TerClient.ini, a test CA with server certificates,
// a local update web server, and the client services the update check uses.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "client/update/dialogupdate.h"

namespace korva_update_test {

inline void ensureApplication()
{
    static int argc = 3;
    static char arg0[] = "update_tests";
    static char arg1[] = "--station";
    static char arg2[] = "A B";
    static char* argv[] = {arg0, arg1, arg2, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);  // lives until the process ends
}

inline bool run(const QString& program, const QStringList& args, const QString& dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << ": "
                      << p.readAll().toStdString();
        return false;
    }
    return true;
}

inline void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(data);
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Test CA "ca" signs "server"; "rogue" CA signs "rogueserver". Both server
// certificates name 127.0.0.1.
class Certificates
{
public:
    Certificates()
    {
        const QString d = dir.path();
        const QString ext = d + "/server.ext";
        writeFile(ext, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                       "extendedKeyUsage=serverAuth\n");
        for (const QString& ca : {QStringLiteral("ca"), QStringLiteral("rogue")}) {
            ok = ok && run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                       "-nodes", "-keyout", ca + ".key", "-out", ca + ".pem", "-days", "2",
                                       "-subj", "/CN=Korva test " + ca,
                                       "-addext", "basicConstraints=critical,CA:TRUE",
                                       "-addext", "keyUsage=critical,keyCertSign,cRLSign"}, d);
        }
        const QList<QPair<QString, QString>> servers = {{"server", "ca"}, {"rogueserver", "rogue"}};
        for (const auto& s : servers) {
            ok = ok && run("openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                       "-keyout", s.first + ".key", "-out", s.first + ".csr",
                                       "-subj", "/CN=127.0.0.1"}, d);
            ok = ok && run("openssl", {"x509", "-req", "-in", s.first + ".csr", "-CA", s.second + ".pem",
                                       "-CAkey", s.second + ".key", "-CAcreateserial", "-out", s.first + ".pem",
                                       "-days", "2", "-extfile", ext}, d);
        }
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    bool ok = true;

private:
    QTemporaryDir dir;
};

class UpdateServer
{
public:
    struct Options {
        QString root;
        QString user = "tester";
        QString password = "s3'cr%et";
        QString cert;  // empty: plain HTTP
        QString key;
        QString stall;
        QString truncate;
        QStringList statuses;  // "PATH=CODE"
        QString chunkedShort;
    };
    explicit UpdateServer(const Options& o)
    {
        QStringList args = {KORVA_SOURCE_DIR "/tests/update/update_server.py", "--root", o.root,
                            "--user", o.user, "--password", o.password};
        if (!o.cert.isEmpty())
            args << "--cert" << o.cert << "--key" << o.key;
        if (!o.stall.isEmpty())
            args << "--stall" << o.stall;
        if (!o.truncate.isEmpty())
            args << "--truncate" << o.truncate;
        for (const QString& status : o.statuses)
            args << "--status" << status;
        if (!o.chunkedShort.isEmpty())
            args << "--chunked-short" << o.chunkedShort;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start("python3", args);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000 && !process.canReadLine())
            process.waitForReadyRead(100);
        port = process.readLine().trimmed().toInt();
    }
    ~UpdateServer()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    int port = 0;

private:
    QProcess process;
};

class UpdateFixture : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        ensureApplication();
        certs = new Certificates;
    }
    static void TearDownTestSuite()
    {
        delete certs;
        certs = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(certs->ok);
        ASSERT_TRUE(work.isValid());
        oldDir = QDir::currentPath();
        QDir::setCurrent(work.path());
        setSetting("UPDATE/CAFILE", certs->path("ca.pem"));
        env.getConfig = [this](const QString& key) { return config.value(key); };
        env.setConfig = [this](const QString& key, const QString& value) {
            config.insert(key, value);
            return true;
        };
        env.log = [this](const QString& text, int type) { logRows << QString("%1|%2").arg(type).arg(text); };
        env.isAdmin = [this] { return admin; };
        env.isDebugMode = [] { return false; };
        env.quit = [this] { ++quits; };
    }
    void TearDown() override { QDir::setCurrent(oldDir); }

    void setSetting(const QString& key, const QVariant& value)
    {
        QSettings s("Korva3TerClient.ini", QSettings::IniFormat);
        s.setValue(key, value);
    }
    QString www(const QString& rel = QString()) const { return work.filePath("www/" + rel); }

    // Serves www/upd/ with index.html as the listing; UPDINFO points at it.
    std::unique_ptr<UpdateServer> serve(UpdateServer::Options o = {}, bool tls = true)
    {
        o.root = www();
        if (tls && o.cert.isEmpty()) {
            o.cert = certs->path("server.pem");
            o.key = certs->path("server.key");
        }
        auto server = std::make_unique<UpdateServer>(o);
        EXPECT_GT(server->port, 0);
        setUpdInfo(QString("%1://127.0.0.1:%2/upd/").arg(tls ? "https" : "http").arg(server->port));
        return server;
    }
    void setUpdInfo(const QString& url, const QString& user = "tester", const QString& pass = "s3'cr%et")
    {
        config["UPDINFO"] = QString("{\"URL\":\"%1\",\"USER\":\"%2\",\"PASS\":\"%3\"}").arg(url, user, pass);
    }
    void offerUpdate(bool listed = true)
    {
        writeFile(www("upd/index.html"),
                  listed ? "<html><a href=\"Korva3TerClientUpdate002.exe\">Korva3TerClientUpdate002.exe</a></html>"
                         : "<html><a href=\"Other.exe\">Other.exe</a></html>");
        writeFile(www("upd/Korva3TerClientUpdate002.exe"),
                  QString("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.tmp'\nmv '%1.tmp' '%1'\n")
                      .arg(marker()).toUtf8() + QByteArray(64 * 1024, '#') + "\n");
    }
    QString marker() const { return work.filePath("marker.txt"); }
    QString downloaded() const { return work.filePath("update/Korva3TerClientUpdate002.exe"); }

    static Certificates* certs;
    QTemporaryDir work;
    QString oldDir;
    UpdateEnv env;
    QHash<QString, QString> config;
    QStringList logRows;
    bool admin = false;
    int quits = 0;
};

inline Certificates* UpdateFixture::certs = nullptr;

}  // namespace korva_update_test
