#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTime>
#include <QToolButton>

#include "center/qany.h"
#include "client/update/dialogupdate.h"
#include "tests/update/UpdateFixture.h"

namespace korva_update_test {
namespace {

using DialogUpdateFormTest = UpdateFixture;

template <class W>
W* child(QObject& parent, const char* name)
{
    W* w = parent.findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// The compact JSON text of an object with these members in the given order.
QString compactJson(const QStringList& keys, const QHash<QString, QString>& values)
{
    QStringList members;
    for (const QString& k : keys)
        members << QAny::quoteJsonString(k) + ":" + QAny::quoteJsonString(values.value(k));
    return "{" + members.join(',') + "}";
}

// The stored text must be exactly the compact JSON of the three members.
void expectUpdInfo(const QString& text, const QString& url, const QString& user, const QString& pass)
{
    const QAny parsed = QAny::fromJson(text);
    ASSERT_EQ(parsed.type(), QAny::Hash) << text.toStdString();
    EXPECT_EQ(parsed.count(), 3);
    EXPECT_EQ(parsed["URL"].toString(), url);
    EXPECT_EQ(parsed["USER"].toString(), user);
    EXPECT_EQ(parsed["PASS"].toString(), pass);
    EXPECT_EQ(text, compactJson(parsed.keys(), {{"URL", url}, {"USER", user}, {"PASS", pass}}));
}

TEST_F(DialogUpdateFormTest, FormAsBuilt)
{
    setUpdInfo("https://127.0.0.1:1/upd/");
    DialogUpdate d(nullptr, env);
    EXPECT_EQ(d.objectName(), "DialogUpdate");
    EXPECT_EQ(d.windowTitle(), "Dialog");
    EXPECT_EQ(d.font().pointSize(), 14);
    EXPECT_EQ(d.maximumHeight(), 345);

    QLabel* header = child<QLabel>(d, "labelHeader");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text(), "Programska posodobitev");
    EXPECT_EQ(header->font().pointSize(), 18);
    EXPECT_TRUE(header->font().bold());
    EXPECT_EQ(header->styleSheet(), "background-color: rgb(170, 255, 0);");

    EXPECT_EQ(child<QGroupBox>(d, "groupBoxCfg")->title(), "Update Configuration");
    EXPECT_TRUE(child<QGroupBox>(d, "groupBoxCfg")->isHidden());  // shown in debug mode only
    EXPECT_EQ(child<QGroupBox>(d, "groupBox")->title(), "Ime posodobitvene datoteke");
    EXPECT_EQ(child<QLineEdit>(d, "lineEditPassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(child<QLineEdit>(d, "lineEditUpdateFile")->text(), "Korva3TerClientUpdate002.exe");
    EXPECT_EQ(child<QPushButton>(d, "pushButtonDoBck")->text(), "Preveri posodobitve");
    EXPECT_EQ(child<QPushButton>(d, "pushButtonUpdate")->text(), "Posodobi");
    EXPECT_TRUE(child<QPushButton>(d, "pushButtonUpdate")->isHidden());
    EXPECT_FALSE(child<QToolButton>(d, "toolButtonSave")->isEnabled());
    EXPECT_EQ(child<QTextEdit>(d, "textEdit")->maximumHeight(), 200);

    // Every icon of the form comes out of the resource file.
    for (const char* name : {"toolButtonSave", "toolButtonBrowse"})
        EXPECT_FALSE(child<QToolButton>(d, name)->icon().isNull()) << name;
    for (const char* name : {"pushButtonDoBck", "pushButtonUpdate"})
        EXPECT_FALSE(child<QPushButton>(d, name)->icon().isNull()) << name;
    EXPECT_EQ(child<QToolButton>(d, "toolButtonSave")->iconSize(), QSize(48, 48));
}

TEST_F(DialogUpdateFormTest, MissingUpdinfoIsWrittenWithTheDefaults)
{
    DialogUpdate d(nullptr, env);
    ASSERT_TRUE(config.contains("UPDINFO"));
    expectUpdInfo(config["UPDINFO"], DialogUpdate::defaultUrl(), "lundratest", "Ru%Lamp5206");
    EXPECT_TRUE(DialogUpdate::defaultUrl().startsWith("https://"));
    EXPECT_TRUE(DialogUpdate::defaultUrl().endsWith("/"));
    EXPECT_EQ(child<QLineEdit>(d, "lineEditUrl")->text(), DialogUpdate::defaultUrl());
    EXPECT_EQ(child<QLineEdit>(d, "lineEditUser")->text(), "lundratest");
    EXPECT_EQ(child<QLineEdit>(d, "lineEditPassword")->text(), "Ru%Lamp5206");
}

TEST_F(DialogUpdateFormTest, StoredUpdinfoIsReadAndRewrittenOnlyWhenItHasNoUrl)
{
    struct Case {
        const char* stored;
        bool rewritten;
        const char* url;
        const char* user;
    };
    const Case cases[] = {
        {"{\"URL\":\"https://h/u/\",\"PASS\":\"p\"}", false, "https://h/u/", ""},
        {"{\"USER\":\"x\",\"KEEP\":1}", true, nullptr, "lundratest"},
        {"not json", true, nullptr, "lundratest"},
        {"[1,2]", true, nullptr, "lundratest"},
    };
    for (const Case& c : cases) {
        config.clear();
        config["UPDINFO"] = c.stored;
        DialogUpdate d(nullptr, env);
        const QString url = c.url ? c.url : DialogUpdate::defaultUrl();
        EXPECT_EQ(child<QLineEdit>(d, "lineEditUrl")->text(), url) << c.stored;
        EXPECT_EQ(child<QLineEdit>(d, "lineEditUser")->text(), c.user) << c.stored;
        EXPECT_EQ(config["UPDINFO"] != c.stored, c.rewritten) << c.stored;
    }
    // Other members of a stored object stay.
    config["UPDINFO"] = "{\"USER\":\"x\",\"KEEP\":1}";
    { DialogUpdate d(nullptr, env); }
    EXPECT_EQ(QAny::fromJson(config["UPDINFO"])["KEEP"].toString(), "1");
    EXPECT_EQ(QAny::fromJson(config["UPDINFO"])["USER"].toString(), "lundratest");
}

TEST_F(DialogUpdateFormTest, EditingEnablesSaveWhichStoresTheExactCompactJson)
{
    setUpdInfo("https://127.0.0.1:1/upd/");
    DialogUpdate d(nullptr, env);
    QToolButton* save = child<QToolButton>(d, "toolButtonSave");
    child<QLineEdit>(d, "lineEditUrl")->setText("https://updates.test/k3/");
    EXPECT_TRUE(save->isEnabled());
    child<QLineEdit>(d, "lineEditUser")->setText("žan \"q\"");
    child<QLineEdit>(d, "lineEditPassword")->setText("it's/\\secret");
    save->click();
    expectUpdInfo(config["UPDINFO"], "https://updates.test/k3/", "žan \"q\"", "it's/\\secret");
    EXPECT_TRUE(save->isEnabled());
}

// The address field, shown in debug mode, shows the address without
// user:password@, however the address is written; saving keeps them.
TEST_F(DialogUpdateFormTest, TheAddressFieldShowsNoUserOrPassword)
{
    env.isDebugMode = [] { return true; };
    struct Case {
        QString stored;
        QString shown;
    };
    const Case cases[] = {
        {"https://tester:Geheim7@127.0.0.1:1/upd/", "https://127.0.0.1:1/upd/"},
        {"https://tester:Ab3Kq9 Zr5Tm2@127.0.0.1:1/upd/", "https://127.0.0.1:1/upd/"},
        {"https://tester:Ab3%20Zr5@127.0.0.1:1/upd/", "https://127.0.0.1:1/upd/"},
        {"https://tester:Ab3Kq9éZr5Tm2@127.0.0.1:1/upd/", "https://127.0.0.1:1/upd/"},
        {"https://tester:Ab3@Zr5@127.0.0.1:1/upd/?a=@b#c@d", "https://127.0.0.1:1/upd/?a=@b#c@d"},
        {"https://tester@127.0.0.1:1/upd/", "https://127.0.0.1:1/upd/"},
        // No address Qt reads: a password with '/' in it is hidden too.
        {"https://tester:Ab3/Zr5@127.0.0.1:1/upd/", "https://127.0.0.1:1/upd/"},
        // Without them the address is shown as it is stored.
        {"https://Update.Example.TEST/upd/?user@host", "https://Update.Example.TEST/upd/?user@host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        setUpdInfo(c.stored, "tester", "");
        DialogUpdate d(nullptr, env);
        EXPECT_FALSE(child<QGroupBox>(d, "groupBoxCfg")->isHidden());
        EXPECT_EQ(child<QLineEdit>(d, "lineEditUrl")->text(), c.shown);
    }

    const QString stored = "https://tester:Geheim7@127.0.0.1:1/upd/";
    const auto savedUrl = [this] { return QAny::fromJson(config["UPDINFO"])["URL"].toString(); };
    {
        // Another field changed: the stored address stays whole.
        setUpdInfo(stored, "tester", "");
        DialogUpdate d(nullptr, env);
        child<QLineEdit>(d, "lineEditPassword")->setText("drugo");
        child<QToolButton>(d, "toolButtonSave")->click();
        EXPECT_EQ(savedUrl(), stored);
        // Another path on the same server: user:password@ go with it.
        child<QLineEdit>(d, "lineEditUrl")->setText("https://127.0.0.1:1/nova/");
        child<QToolButton>(d, "toolButtonSave")->click();
        EXPECT_EQ(savedUrl(), "https://tester:Geheim7@127.0.0.1:1/nova/");
        // An address typed with its own replaces them.
        child<QLineEdit>(d, "lineEditUrl")->setText("https://drugi:X9@127.0.0.1:3/");
        child<QToolButton>(d, "toolButtonSave")->click();
        EXPECT_EQ(savedUrl(), "https://drugi:X9@127.0.0.1:3/");
    }
    {
        setUpdInfo("https://127.0.0.1:1/upd/", "tester", "");
        DialogUpdate d(nullptr, env);
        child<QLineEdit>(d, "lineEditUrl")->setText("https://127.0.0.1:4/");
        child<QToolButton>(d, "toolButtonSave")->click();
        EXPECT_EQ(savedUrl(), "https://127.0.0.1:4/");
    }
}

// What is stored for the update server (user:password@ in the address, the
// user and the password) goes to no other server: an address typed, as a
// person types it, for another scheme, host or port keeps none of them, and
// their fields are emptied; the same server keeps them all.
TEST_F(DialogUpdateFormTest, StoredCredentialsStayWithTheirServer)
{
    env.isDebugMode = [] { return true; };
    const QString stored = "https://tester:Geheim7@update.example.test/upd/";
    struct Case {
        QString typed;
        QString url;  // saved; empty: as typed
        bool keeps;   // the stored user and password
    };
    const Case cases[] = {
        {"https://update.example.test/upd/", stored, true},
        {"https://update.example.test/nova/", "https://tester:Geheim7@update.example.test/nova/", true},
        {"https://update.example.test", "https://tester:Geheim7@update.example.test", true},
        {"https://Update.Example.TEST/upd/", "https://tester:Geheim7@Update.Example.TEST/upd/", true},
        {"HTTPS://update.example.test:443/upd/?x#y", "HTTPS://tester:Geheim7@update.example.test:443/upd/?x#y", true},
        // Its own user:password@ on the same server: taken as typed.
        {"https://drugi:X9@update.example.test/upd/", "", true},
        {"https://update.example.test:8443/upd/", "", false},
        {"http://update.example.test/upd/", "", false},
        // The port https has by default, but another scheme.
        {"http://update.example.test:443/upd/", "", false},
        {"https://update.example.tests/upd/", "", false},
        {"https://drugi.example.test/upd/", "", false},
        {"https://update.example.test.drugi.test/upd/", "", false},
        {"https://update.example.test@drugi.test/upd/", "", false},
        {"https://update.example.test\\@drugi.test/upd/", "", false},
        {"update.example.test/upd/", "", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        setUpdInfo(stored, "tester", "Polje5");
        DialogUpdate d(nullptr, env);
        QLineEdit* address = child<QLineEdit>(d, "lineEditUrl");
        // Typed over the whole field, one key at a time.
        address->clear();
        for (int i = 1; i <= c.typed.size(); ++i)
            address->setText(c.typed.left(i));
        EXPECT_EQ(child<QLineEdit>(d, "lineEditUser")->text(), c.keeps ? "tester" : "");
        EXPECT_EQ(child<QLineEdit>(d, "lineEditPassword")->text(), c.keeps ? "Polje5" : "");
        child<QToolButton>(d, "toolButtonSave")->click();
        expectUpdInfo(config["UPDINFO"], c.url.isEmpty() ? c.typed : c.url, c.keeps ? "tester" : "",
                      c.keeps ? "Polje5" : "");
    }

    // What was typed into the fields stays; what is saved belongs to the
    // new server from then on.
    setUpdInfo(stored, "tester", "Polje5");
    DialogUpdate d(nullptr, env);
    child<QLineEdit>(d, "lineEditPassword")->setText("Novo8");
    child<QLineEdit>(d, "lineEditUrl")->setText("https://drugi.example.test/upd/");
    child<QLineEdit>(d, "lineEditUser")->setText("drugi");
    child<QToolButton>(d, "toolButtonSave")->click();
    expectUpdInfo(config["UPDINFO"], "https://drugi.example.test/upd/", "drugi", "Novo8");
    child<QLineEdit>(d, "lineEditUrl")->setText("https://drugi.example.test/nova/");
    EXPECT_EQ(child<QLineEdit>(d, "lineEditUser")->text(), "drugi");
    child<QLineEdit>(d, "lineEditUrl")->setText("https://update.example.test/upd/");
    EXPECT_EQ(child<QLineEdit>(d, "lineEditUser")->text(), "");
    EXPECT_EQ(child<QLineEdit>(d, "lineEditPassword")->text(), "");
    child<QToolButton>(d, "toolButtonSave")->click();
    expectUpdInfo(config["UPDINFO"], "https://update.example.test/upd/", "", "");
}

TEST_F(DialogUpdateFormTest, UpdateFileNameIsEditableForAnAdministratorOnly)
{
    setUpdInfo("https://127.0.0.1:1/upd/");
    for (bool isAdmin : {false, true}) {
        admin = isAdmin;
        DialogUpdate d(nullptr, env);
        EXPECT_EQ(child<QLineEdit>(d, "lineEditUpdateFile")->isReadOnly(), !isAdmin);
    }
}

TEST_F(DialogUpdateFormTest, UnitCodeFormOfTheFileNameToggles)
{
    setUpdInfo("https://127.0.0.1:1/upd/");
    setSetting("SERVER/UNIT", 12);
    DialogUpdate d(nullptr, env);
    QLineEdit* name = child<QLineEdit>(d, "lineEditUpdateFile");
    ASSERT_TRUE(QMetaObject::invokeMethod(&d, "on_toolButtonLoc_clicked"));
    EXPECT_EQ(name->text(), "12Korva3TerClientUpdate002.exe");
    // The switch is shared: a second dialog goes back to the plain name.
    DialogUpdate other(nullptr, env);
    ASSERT_TRUE(QMetaObject::invokeMethod(&other, "on_toolButtonLoc_clicked"));
    EXPECT_EQ(child<QLineEdit>(other, "lineEditUpdateFile")->text(), "Korva3TerClientUpdate002.exe");
}

TEST_F(DialogUpdateFormTest, ListingNamesTheUpdateAsACaseSensitiveSubstring)
{
    setUpdInfo("https://127.0.0.1:1/upd/");
    DialogUpdate d(nullptr, env);
    QTextEdit* pane = child<QTextEdit>(d, "textEdit");
    EXPECT_FALSE(d.haveUpdate("Korva3TerClientUpdate002.exe"));
    EXPECT_TRUE(pane->toPlainText().contains("Napaka v povezavi!"));

    struct Case {
        QByteArray listing;
        bool found;
    };
    const Case cases[] = {
        {"<a href=\"/x/Korva3TerClientUpdate002.exe?download\">", true},
        {"xxKorva3TerClientUpdate002.exeyy", true},
        {"korva3terclientupdate002.exe", false},
        {"<meta charset=\"utf-16\">", false},
        {"", false},
    };
    QDir().mkdir("update");
    for (const Case& c : cases) {
        writeFile("update/dir.txt", c.listing);
        EXPECT_EQ(d.haveUpdate("Korva3TerClientUpdate002.exe"), c.found) << c.listing.constData();
        EXPECT_TRUE(pane->toPlainText().contains(c.found ? "Posodobitev Korva3TerClientUpdate002.exe pripravljena za namestitev!"
                                                         : "Ni posodobitev!"));
    }
}

TEST(DialogUpdateMsgTest, LinesInTheSevenColoursAndOtherColoursUnchanged)
{
    const QPair<Qt::GlobalColor, const char*> colours[] = {
        {Qt::red, "Red"},           {Qt::green, "Green"},         {Qt::blue, "Blue"},
        {Qt::darkGreen, "#008000"}, {Qt::gray, "#a0a0a4"},        {Qt::lightGray, "#c0c0c0"},
        {Qt::cyan, "#00ffff"},
    };
    for (const auto& c : colours) {
        const QString before = QTime::currentTime().toString("hh:mm:ss");
        const QString line = DialogUpdate::msg(c.first, "besedilo <b>");
        const QString after = QTime::currentTime().toString("hh:mm:ss");
        const QString tail = QString(": besedilo <b></b> </font><br>");
        const QString head = QString("<font color=\"%1\" > <b>").arg(c.second);
        EXPECT_TRUE(line == head + before + tail || line == head + after + tail) << line.toStdString();
    }
    EXPECT_EQ(DialogUpdate::msg(Qt::black, "plain"), "plain");
    EXPECT_EQ(DialogUpdate::msg(Qt::yellow, "plain"), "plain");
}

}  // namespace
}  // namespace korva_update_test
