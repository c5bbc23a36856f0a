// The example service's command line end to end, against the systemctl stand-in,
// in a temporary folder: nothing reaches the real service manager.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <QFile>
#include <QProcess>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/ServiceControlSocket.h"
#include "svcframework/servicebase/servicecontroller.h"
#include "tests/support/Poll.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"

namespace {

using korva_test::WaitFor;

// One run of the program: its exit code, or -1000 when it did not exit normally, and all it wrote
// to standard output and error.
struct Result {
    int code;
    std::string out;
    std::string err;
};

// Returns the whole file as bytes, or an empty string when it cannot be opened; callers read that
// as "nothing logged yet" or "no pid recorded".
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// lstat, so a socket or a dangling link counts as present too.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A program at a terminal of its own: a pseudo-terminal is its controlling
// terminal and its standard input, output and error. It dies with the test.
class AtTerminal {
public:
    // When openpty fails, pid_ stays -1 and Started() reports false. The master is made
    // non-blocking so Output() can drain what is pending and return instead of waiting for more.
    AtTerminal(const std::string& program, const std::vector<std::string>& args) {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
            return;
        fcntl(master_, F_SETFL, O_NONBLOCK);
        // argv points into words, which is not changed again before execv, so the pointers stay
        // valid in the child.
        std::vector<std::string> words{program};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(&w[0]);
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // The child is killed when the test process ends. The getppid check covers a parent
            // that ended before prctl took effect, because then the death signal would never come.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(126);
            // The signal mask and SIGINT handling are inherited from the test runner. They are
            // reset so that a typed Ctrl-C can end the program, as the last password test expects.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            signal(SIGINT, SIG_DFL);
            // A new session has no controlling terminal, so TIOCSCTTY can then make the
            // pseudo-terminal the program's own. Without it, Ctrl-C would raise no SIGINT and the
            // program's terminal calls would not act on this terminal.
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            // Once the slave is on 0, 1 and 2, its own descriptor is closed unless it is one of
            // those. The master belongs to the test alone.
            dup2(slave_, 0);
            dup2(slave_, 1);
            dup2(slave_, 2);
            if (slave_ > 2)
                close(slave_);
            close(master_);
            execv(argv[0], argv.data());
            // Reached only when execv failed. Exit codes 127 and 126 tell these two child failures
            // apart in the wait status.
            _exit(127);
        }
    }
    ~AtTerminal() {
        // Unless Status() has already reaped the program, it is killed and waited for, so no
        // running or unreaped child outlives the test.
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            close(master_);
        if (slave_ >= 0)
            close(slave_);
    }
    bool Started() const { return pid_ > 0; }
    // All the program has written so far.
    std::string Output() {
        // With a non-blocking master, read returns -1 once nothing is pending. output_ keeps
        // everything read before, so each call returns the full text so far.
        char buffer[4096];
        ssize_t n;
        while ((n = read(master_, buffer, sizeof buffer)) > 0)
            output_.append(buffer, size_t(n));
        return output_;
    }
    bool ShowsPrompt() {
        return WaitFor([&] { return Output().find("Password: ") != std::string::npos; }, std::chrono::seconds(20));
    }
    // Reads the terminal modes through the slave end that the test still holds open, so it sees
    // what the program has set.
    bool Echoes() const {
        termios t;
        return tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }
    void Type(const std::string& keys) { EXPECT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
    // The program's wait status once it has ended; -1 when it does not end.
    int Status() {
        int status = -1;
        // Polls waitpid with WNOHANG. ended_ is set only after a successful reap, so the
        // destructor never signals or waits for a pid that has already been collected.
        ended_ = WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(20));
        return ended_ ? status : -1;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    std::string output_;
};

// The same service name, spelled two ways: the unit name writes the blank as "\x20", and the
// runtime folder writes it as "_20".
const char kName[] = "Korva3 Example";
const char kUnit[] = "Korva3\\x20Example.service";
const char kSocket[] = "/run/Korva3_20Example/control";

class ExampleServiceTest : public ::testing::Test {
protected:
    // Each test gets its own folders and points the framework at them through the environment, so
    // unit files, sockets and systemctl calls all stay inside tmp.
    void SetUp() override {
        ASSERT_TRUE(tmp.IsValid());
        korva_test::EnsureQtApplication();
        // A folder with blanks, "$" and "%": the unit must still run this program.
        binDir = tmp.File("bin dir $HOME %n");
        units = tmp.File("units");
        runtime = tmp.File("run");
        ASSERT_EQ(mkdir(binDir.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(units.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(runtime.c_str(), 0755), 0);
        // The programs are copied into the awkward folder, so their paths, and the ".log" files
        // that Log() reads beside them, lie there too.
        program = binDir + "/Korva3ExampleService";
        programNS = binDir + "/Korva3ExampleServiceNS";
        ASSERT_TRUE(QFile::copy(EXAMPLE_SERVICE_BIN, QString::fromStdString(program)));
        ASSERT_TRUE(QFile::copy(EXAMPLE_SERVICE_NS_BIN, QString::fromStdString(programNS)));
        setenv("KORVA_SERVICE_UNIT_DIR", units.c_str(), 1);
        setenv("KORVA_SERVICE_RUNTIME_DIR", runtime.c_str(), 1);
        // Every systemctl call goes to the fake program named here; the stop timeout variable is
        // read by that program.
        setenv("KORVA_SYSTEMCTL", FAKE_SYSTEMCTL, 1);
        setenv("FAKE_SYSTEMCTL_STOP_TIMEOUT", "3", 1);
        // Started from here, the programs are not under the service manager.
        unsetenv("INVOCATION_ID");
        unsetenv("NOTIFY_SOCKET");
    }

    void TearDown() override {
        // Whatever is still running goes, by its recorded id.
        for (const char* unit : {kUnit, "Korva3\\x20Example\\x20NS.service"}) {
            std::string pid = ReadFile(units + "/.fake-systemd/" + unit + ".pid");
            // atoi of an empty string is 0, and kill(0, ...) would signal the whole process group,
            // so a unit with no pid file is skipped.
            if (!pid.empty())
                kill(std::atoi(pid.c_str()), SIGKILL);
        }
    }

    // The input is written and the write channel closed, so a program that reads a password from
    // standard input sees where it ends. -1000 marks an abnormal end because no exit code in
    // 0..255 can equal it.
    Result Run(const std::string& binary, const std::vector<std::string>& args, const std::string& input = "") {
        QProcess p;
        QStringList list;
        for (const std::string& a : args)
            list << QString::fromStdString(a);
        p.start(QString::fromStdString(binary), list);
        EXPECT_TRUE(p.waitForStarted(20000));
        p.write(input.c_str(), qint64(input.size()));
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1000, p.readAllStandardOutput().toStdString(),
                p.readAllStandardError().toStdString()};
    }
    Result Run(const std::vector<std::string>& args, const std::string& input = "") {
        return Run(program, args, input);
    }

    std::string Log() { return ReadFile(program + ".log"); }
    std::string UnitFile() { return ReadFile(units + "/" + kUnit); }
    std::string Calls() { return ReadFile(units + "/.fake-systemd/calls.log"); }
    // The service's socket folder, named after the unit, under the runtime folder set in SetUp.
    std::string Socket() { return runtime + "/Korva3_20Example/control"; }
    // The service writes its log as it works, so the text is polled for up to 20 seconds rather
    // than read once.
    bool LogHas(const std::string& lines) {
        return WaitFor([&] { return Log().find(lines) != std::string::npos; }, std::chrono::seconds(20));
    }
    // The expected "-v" text. For example, Version("installed and running") gives "The
    // service\n\tKorva3 Example\n\t<program>\n\nis installed and running\n\n".
    std::string Version(const std::string& state) {
        return std::string("The service\n\t") + kName + "\n\t" + program + "\n\nis " + state + "\n\n";
    }
    // Gives 0 when no pid was recorded, which callers check before they send a signal.
    pid_t Pid(const std::string& unit) { return pid_t(std::atoi(ReadFile(units + "/.fake-systemd/" + unit + ".pid").c_str())); }

    korva_test::TempDir tmp;
    std::string binDir, units, runtime, program, programNS;
};

// Takes one service through its whole life; each step depends on the state the step before it
// left.
TEST_F(ExampleServiceTest, InstallRunControlAndUninstallFromItsCommandLine) {
    const std::string name = kName;
    Result r = Run({"-v"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, Version("not installed and not running"));

    r = Run({"-u"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "The service " + name + " is not installed\n");
    EXPECT_EQ(r.out, "");

    // Started from a console while not installed: the manager is asked and says no.
    r = Run({});
    // Exit codes are taken modulo 256, so a return of -4 reads as 252.
    EXPECT_EQ(r.code, 252);  // -4
    EXPECT_NE(r.err.find("The service " + name + " could not start\n"), std::string::npos);

    r = Run({"-i"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "The service " + name + " has been installed under: " + program + "\n");
    // The path must come out escaped for the unit. With binDir ".../bin dir $HOME %n", the prefix
    // up to "$" is kept, the rest must read "$$HOME %%n", and the description's "%" is doubled as
    // well.
    EXPECT_EQ(UnitFile(),
              "[Unit]\n"
              "Description=Korva3 example service (100%% made of calls)\n"
              "\n"
              "[Service]\n"
              "Type=simple\n"
              "ExecStart=\"" + binDir.substr(0, binDir.find("$")) + "$$HOME %%n/Korva3ExampleService\"\n"
              "RuntimeDirectory=Korva3_20Example\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n");
    EXPECT_TRUE(Exists(units + "/multi-user.target.wants/" + kUnit)) << "Automatic: enabled";
    // The reload must come before the enable in the recorded calls.
    EXPECT_NE(Calls().find("daemon-reload\nenable --quiet " + std::string(kUnit) + "\n"), std::string::npos);

    r = Run({"-i"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "The service " + name + " is already installed\n");

    // The controller reads the unit back, turning the description's "%%" back into a single "%".
    ServiceController controller(QString::fromLatin1(kName));
    EXPECT_EQ(controller.serviceFilePath().toStdString(), program);
    EXPECT_EQ(controller.serviceDescription(), QStringLiteral("Korva3 example service (100% made of calls)"));
    EXPECT_EQ(controller.startupType(), ServiceController::Automatic);

    EXPECT_EQ(Run({"-v"}).out, Version("installed and not running"));

    // From a console once installed: the manager starts the service.
    r = Run({});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    // The application line comes before start, since the application is made first.
    ASSERT_TRUE(LogHas("app\nstart\n"));
    EXPECT_EQ(Run({"-v"}).out, Version("installed and running"));
    ASSERT_TRUE(WaitFor([&] { return Exists(Socket()); }));
    struct stat st;
    ASSERT_EQ(stat(Socket().c_str(), &st), 0);
    // Only the owner may open the control socket.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    struct Step {
        std::vector<std::string> args;
        std::string logged;
    };
    // "-c" with no number, or with a non-number such as "x", still sends command 0.
    const Step steps[] = {
        {{"-p"}, "pause\n"},        {{"-r"}, "resume\n"},           {{"-c", "5"}, "command 5\n"},
        {{"-command", "127"}, "command 127\n"}, {{"-c"}, "command 0\n"}, {{"-c", "x"}, "command 0\n"},
        {{"-pause"}, "pause\n"},    {{"-resume"}, "resume\n"},
    };
    // expected grows by each step's line, and LogHas demands the whole log so far, so a step that
    // is logged twice or out of order fails.
    std::string expected = "app\nstart\n";
    for (const Step& step : steps) {
        r = Run(step.args);
        EXPECT_EQ(r.code, 0) << step.args[0];
        EXPECT_EQ(r.out + r.err, "") << step.args[0];
        expected += step.logged;
        ASSERT_TRUE(LogHas(expected)) << step.args[0] << "\n" << Log();
    }
    // Out of range: nothing reaches the service, the exit is 0 all the same.
    for (const char* code : {"128", "-1", "200"})
        EXPECT_EQ(Run({"-c", code}).code, 0);

    // The exact log compare after the stop also proves that the out-of-range codes above logged
    // nothing.
    r = Run({"-t"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out + r.err, "");
    expected += "stop\n";
    EXPECT_EQ(Log(), expected);
    EXPECT_EQ(Run({"-v"}).out, Version("installed and not running"));
    // The socket goes away with the service.
    EXPECT_FALSE(Exists(Socket()));
    // A second stop still exits with 0; the failure shows only in the error text.
    r = Run({"-t"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("The service could not be stopped. (The service is not running.)\n"), std::string::npos)
        << r.err;

    // Uninstall removes both the unit and its wants link, and -v then reports the first state
    // again.
    r = Run({"-u"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "The service " + name + " has been uninstalled.\n");
    EXPECT_FALSE(Exists(units + "/" + kUnit));
    EXPECT_FALSE(Exists(units + "/multi-user.target.wants/" + kUnit));
    EXPECT_EQ(Run({"-v"}).out, Version("not installed and not running"));
}

TEST_F(ExampleServiceTest, HelpAndOptionsThatAreNone) {
    Result r = Run({"-h"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              "\n" + program +
                  " -[i|u|e|s|v|h]\n"
                  "\t-i(nstall) [account] [password]\t: Install the service, optionally using given account and "
                  "password\n"
                  "\t-u(ninstall)\t: Uninstall the service.\n"
                  "\t-e(xec)\t\t: Run as a regular application. Useful for debugging.\n"
                  "\t-t(erminate)\t: Stop the service.\n"
                  "\t-c(ommand) num\t: Send command code num to the service.\n"
                  "\t-v(ersion)\t: Print version and status information.\n"
                  "\t-h(elp)   \t: Show this help\n"
                  "\tNo arguments\t: Start the service.\n");
    // The long option gives the same text.
    EXPECT_EQ(Run({"-help"}).out, r.out);

    // Not options: the program tries to start as a service, and it is not installed.
    for (const char* arg : {"-I", "-s", "--install", "-x", ""}) {
        // The list includes the empty argument: it too counts as no option.
        r = Run({arg});
        EXPECT_EQ(r.code, 252) << arg;
        EXPECT_EQ(r.err, "The service Korva3 Example could not start\n") << arg;
    }
    // Controls of a service that is not installed: exit 0, stop says it failed.
    r = Run({"-t"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("The service could not be stopped. (The service is not installed.)\n"), std::string::npos)
        << r.err;
    for (const char* arg : {"-p", "-r", "-c"})
        EXPECT_EQ(Run({arg, "3"}).code, 0) << arg;
    // An empty log shows that no control reached a service, since none ran in this test.
    EXPECT_EQ(Log(), "");
}

// "-e" runs in the foreground and hands the arguments after it to the application, as the logged
// "app one two" shows; terminate then sends SIGTERM.
TEST_F(ExampleServiceTest, ExecRunsAsPlainApplicationWithTheRemainingArguments) {
    QProcess p;
    p.start(QString::fromStdString(program), {"-e", "one", "two"});
    ASSERT_TRUE(p.waitForStarted(20000));
    ASSERT_TRUE(LogHas("app one two\nstart\n"));
    p.terminate();
    p.waitForFinished(20000);
    EXPECT_EQ(Calls(), "") << "-e never asks the service manager";
}

// A password of "-" makes the program read it from standard input; other cases give it on the
// command line or give none.
TEST_F(ExampleServiceTest, AccountsAndPasswords) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string userLine;  // empty: runs as root
    };
    const Case cases[] = {
        {{"-i", "nobody", "-"}, "s3cret-word\n", "User=nobody\n"},
        {{"-i", ".\\nobody", "s3cret-word"}, "", "User=nobody\n"},
        {{"-i", "LocalSystem", "s3cret-word"}, "", ""},
        {{"-i", "NT AUTHORITY\\LocalSystem"}, "", ""},
    };
    // Each case installs and then uninstalls, so the next case starts with no unit.
    for (const Case& c : cases) {
        Result r = Run(c.args, c.input);
        EXPECT_EQ(r.code, 0) << c.args[1] << r.err;
        std::string unit = UnitFile();
        EXPECT_EQ(unit.find("s3cret"), std::string::npos);
        // npos is the largest size_t, so the sum wraps, and it equals 2 * npos only when neither
        // stream holds the secret.
        EXPECT_EQ(r.out.find("s3cret") + r.err.find("s3cret"), 2 * std::string::npos);
        // The LocalSystem forms install with no User= line, so the service runs as root.
        if (c.userLine.empty())
            EXPECT_EQ(unit.find("User="), std::string::npos) << c.args[1];
        else
            EXPECT_NE(unit.find("\n" + c.userLine + "\n"), std::string::npos) << c.args[1];
        EXPECT_EQ(Run({"-u"}).code, 0);
    }

    // The controller's install hands the password over on standard input.
    EXPECT_TRUE(ServiceController::install(QString::fromStdString(program), QStringLiteral("nobody"),
                                           QStringLiteral("s3cret-word")));
    EXPECT_NE(UnitFile().find("\nUser=nobody\n"), std::string::npos);
    EXPECT_EQ(UnitFile().find("s3cret"), std::string::npos);
    EXPECT_EQ(Run({"-u"}).code, 0);

    // Accounts that are no local user, or would write more into the unit: refused.
    for (const char* account : {"no_such_user_here", "nobody\nExecStartPre=/bin/sh", "DOMAIN\\nobody", "../x"}) {
        // These are refused: an unknown user, a name whose newline would add a line to the unit, a
        // domain-qualified name, and a path.
        Result r = Run({"-i", account, "pw"});
        EXPECT_EQ(r.code, 255) << account;  // -1
        EXPECT_NE(r.err.find("The service Korva3 Example could not be installed\n"), std::string::npos) << account;
        EXPECT_FALSE(Exists(units + "/" + kUnit)) << account;
    }
}

TEST_F(ExampleServiceTest, InstallLeavesNothingBehindWhenItFails) {
    // A unit folder that cannot be written (a file stands in its way).
    std::string blocked = tmp.File("not-a-folder");
    // A plain file takes the place of the parent folder, so the unit folder beneath it cannot be
    // made.
    std::ofstream(blocked) << "x";
    setenv("KORVA_SERVICE_UNIT_DIR", (blocked + "/units").c_str(), 1);
    Result r = Run({"-i"});
    EXPECT_EQ(r.code, 255);
    EXPECT_NE(r.err.find("The service Korva3 Example could not be installed\n"), std::string::npos);
    EXPECT_EQ(r.out, "");

    // A manager that refuses the reload: the unit written goes again.
    setenv("KORVA_SERVICE_UNIT_DIR", units.c_str(), 1);
    // /bin/false fails every call, including the reload after the unit has been written.
    setenv("KORVA_SYSTEMCTL", "/bin/false", 1);
    r = Run({"-i"});
    EXPECT_EQ(r.code, 255);
    EXPECT_FALSE(Exists(units + "/" + kUnit));
    // Neither the unit nor a ".tmp" file of it is left behind.
    EXPECT_FALSE(Exists(units + "/" + kUnit + ".tmp"));
    // A systemctl that does not exist.
    setenv("KORVA_SYSTEMCTL", tmp.File("no-systemctl").c_str(), 1);
    EXPECT_EQ(Run({"-i"}).code, 255);
    EXPECT_FALSE(Exists(units + "/" + kUnit));
}

TEST_F(ExampleServiceTest, ControlSocketServesOnlyItsOwnUser) {
    ASSERT_EQ(Run({"-i"}).code, 0);
    ASSERT_EQ(Run({}).code, 0);
    ASSERT_TRUE(LogHas("start\n"));
    ASSERT_TRUE(WaitFor([&] { return Exists(Socket()); }));

    // Another user, even given a way through the folders and the socket's mode,
    // is turned away by the service itself.
    auto asOtherUser = [&](uint32_t* error) -> int {
        // The child drops to gid and uid 65534 and reports by exit code: 0 if accepted, 5 if
        // access is denied, 1 for any other failure, and 100 if it could not change user.
        pid_t pid = fork();
        if (pid == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(100);
            Platform::ServiceStatus status;
            uint32_t e = 0;
            // 128 + 9 is user command 9, the same request that "-c 9" sends below. Codes above 127
            // carry user commands, as the next test shows when 130 logs "command 2".
            bool ok = Platform::SendControlRequest(Socket(), 128 + 9, &status, &e);
            _exit(ok ? 0 : e == Platform::ErrorAccessDenied ? 5 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        (void)error;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    int first = asOtherUser(nullptr);
    if (first == 100)
        GTEST_SKIP() << "cannot become uid 65534 here (a user namespace that maps only root?)";
    EXPECT_EQ(first, 5) << "the socket's mode keeps others out";
    // The folder and the socket are opened to everyone, so that only the service's own check of
    // the peer can still refuse.
    ASSERT_EQ(chmod(tmp.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(Socket().c_str(), 0666), 0);
    EXPECT_EQ(asOtherUser(nullptr), 5) << "the peer check keeps others out";
    // No "command 9" in the log means neither refused request reached the service.
    EXPECT_EQ(Log().find("command 9"), std::string::npos);

    // The owner gets in.
    EXPECT_EQ(Run({"-c", "9"}).code, 0);
    EXPECT_TRUE(LogHas("command 9\n"));
    EXPECT_EQ(Run({"-t"}).code, 0);
}

TEST_F(ExampleServiceTest, ControlSocketAnswersGarbageAndKeepsServing) {
    ASSERT_EQ(Run({"-i"}).code, 0);
    ASSERT_EQ(Run({}).code, 0);
    ASSERT_TRUE(LogHas("start\n"));
    ASSERT_TRUE(WaitFor([&] { return Exists(Socket()); }));

    // Sends request, shuts the write side so the service sees its end, and reads until the service
    // closes. Returns "no connection" when connect fails.
    auto raw = [&](const std::string& request) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", Socket().c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return std::string("no connection");
        }
        if (!request.empty())
            (void)!write(fd, request.data(), request.size());
        shutdown(fd, SHUT_WR);
        std::string answer;
        char buffer[256];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            answer.append(buffer, size_t(n));
        close(fd);
        return answer;
    };
    // Text, a negative number, numbers out of range, a number that overflows, two numbers,
    // nothing, a blank line and 5000 digits must all get the same error, and each is sent on a
    // fresh connection, which proves the service keeps serving.
    const std::string garbage[] = {"hello\n", "-1\n", "256\n", "12345678901234567890\n", "1 2\n", "", "\n",
                                   std::string(5000, '7') + "\n"};
    for (const std::string& g : garbage)
        EXPECT_EQ(raw(g), "ERR 87\n") << g;
    // "start" is logged before the service reports itself running.
    EXPECT_TRUE(WaitFor([&] { return raw("4\n") == "OK 4 3 0\n"; }))
        << "interrogate: running, stop and pause accepted; last " << raw("4\n");
    EXPECT_EQ(raw("5\n"), "ERR 1052\n") << "shutdown comes only from the system";
    // 130 is user command 2; the answer still shows the running state.
    EXPECT_EQ(raw("130\n"), "OK 4 3 0\n");
    EXPECT_TRUE(LogHas("start\ncommand 2\n"));
    // Control 2 pauses the service, and the answer then shows the paused state.
    EXPECT_EQ(raw("2\n"), "OK 7 3 0\n") << "paused";
    EXPECT_EQ(Run({"-t"}).code, 0);
    // The exact log shows every request above reached the service once and the garbage none.
    EXPECT_EQ(Log(), "app\nstart\ncommand 2\npause\nstop\n");
}

// The NS program installs as Manual and does not accept stop.
TEST_F(ExampleServiceTest, ServiceThatIgnoresStop) {
    const std::string unit = "Korva3\\x20Example\\x20NS.service";
    ASSERT_EQ(Run(programNS, {"-i"}).code, 0);
    EXPECT_FALSE(Exists(units + "/multi-user.target.wants/" + unit)) << "Manual: not enabled";
    ASSERT_EQ(Run(programNS, {}).code, 0);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(programNS + ".log") == "app\nstart\n"; }, std::chrono::seconds(20)));
    std::string socket = runtime + "/Korva3_20Example_20NS/control";
    ASSERT_TRUE(WaitFor([&] { return Exists(socket); }));

    // A stop request is refused, but the exit code is 0 and only the error text reports it.
    Result r = Run(programNS, {"-t"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("The service could not be stopped. (The service does not accept stop.)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(Run(programNS, {"-v"}).out.find("is installed and running"), std::string::npos);

    // SIGTERM straight from the manager: ignored, and said so.
    pid_t pid = Pid(unit);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_TRUE(WaitFor([&] {
        return ReadFile(units + "/.fake-systemd/" + unit + ".out").find("stop request ignored") != std::string::npos;
    }));
    // Signal 0 only checks that the process is still alive.
    EXPECT_EQ(kill(pid, 0), 0);
    // Pause is not offered either.
    Platform::ServiceStatus status;
    uint32_t error = 0;
    EXPECT_FALSE(Platform::SendControlRequest(socket, 2, &status, &error));
    EXPECT_EQ(error, Platform::ErrorInvalidServiceControl);
    // The log is unchanged, so the refused pause never reached the service.
    EXPECT_EQ(ReadFile(programNS + ".log"), "app\nstart\n");

    // Not uninstalled while it runs: nothing could reach or stop it afterwards.
    r = Run(programNS, {"-u"});
    EXPECT_EQ(r.code, 255);  // -1
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "The service Korva3 Example NS could not be uninstalled\n"
              "The service is running and does not accept stop; it can be uninstalled once it has ended.\n");
    EXPECT_TRUE(Exists(units + "/" + unit));
    EXPECT_EQ(kill(pid, 0), 0);
    // Commands still reach the running service.
    EXPECT_EQ(Run(programNS, {"-c", "4"}).code, 0);
    EXPECT_TRUE(WaitFor([&] { return ReadFile(programNS + ".log") == "app\nstart\ncommand 4\n"; },
                        std::chrono::seconds(20)));

    // Once it has ended, it goes.
    kill(pid, SIGKILL);
    // Polls until -v reports the service as not running after the SIGKILL.
    ASSERT_TRUE(WaitFor([&] { return Run(programNS, {"-v"}).out.find("and not running") != std::string::npos; },
                        std::chrono::seconds(20)));
    r = Run(programNS, {"-u"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "The service Korva3 Example NS has been uninstalled.\n");
    EXPECT_FALSE(Exists(units + "/" + unit));
}

// The first terminal is scoped so that its destructor runs before the uninstall.
TEST_F(ExampleServiceTest, PasswordAtATerminalIsAskedForWithoutEcho) {
    {
        AtTerminal terminal(program, {"-i", "nobody", "-"});
        ASSERT_TRUE(terminal.Started());
        ASSERT_TRUE(terminal.ShowsPrompt()) << terminal.Output();
        // Echo is off while the prompt waits.
        EXPECT_FALSE(terminal.Echoes());
        terminal.Type("s3cret-word\n");
        const int status = terminal.Status();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << terminal.Output();
        // Once the install is done, echo is back on.
        EXPECT_TRUE(terminal.Echoes());
        // The secret is missing from the terminal output, which proves it was not echoed.
        EXPECT_EQ(terminal.Output().find("s3cret"), std::string::npos) << terminal.Output();
        EXPECT_NE(terminal.Output().find("has been installed under"), std::string::npos) << terminal.Output();
        EXPECT_NE(UnitFile().find("\nUser=nobody\n"), std::string::npos);
    }
    ASSERT_EQ(Run({"-u"}).code, 0);

    // Ctrl-C halfway through the password: the program ends by it, and the
    // terminal echoes again.
    AtTerminal terminal(program, {"-i", "nobody", "-"});
    ASSERT_TRUE(terminal.Started());
    ASSERT_TRUE(terminal.ShowsPrompt()) << terminal.Output();
    EXPECT_FALSE(terminal.Echoes());
    // \x03 is Ctrl-C, which the terminal turns into SIGINT for the program.
    terminal.Type("s3c\x03");
    const int status = terminal.Status();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status << terminal.Output();
    // Echo is back even though SIGINT ended the program.
    EXPECT_TRUE(terminal.Echoes());
    EXPECT_EQ(terminal.Output().find("s3c"), std::string::npos) << terminal.Output();
    // The interrupted install left no unit behind.
    EXPECT_FALSE(Exists(units + "/" + kUnit));
}

TEST_F(ExampleServiceTest, SecondInstanceOfOneNameDoesNotTakeOver) {
    ASSERT_EQ(Run({"-i"}).code, 0);
    ASSERT_EQ(Run({}).code, 0);
    ASSERT_TRUE(LogHas("start\n"));
    ASSERT_TRUE(WaitFor([&] { return Exists(Socket()); }));

    // A second copy started as the service manager would: the socket is taken.
    std::string second = binDir + "/second";
    ASSERT_TRUE(QFile::copy(QString::fromStdString(program), QString::fromStdString(second)));
    // INVOCATION_ID makes the copy act as if the service manager had started it, so it tries to
    // serve the socket the first already holds.
    setenv("INVOCATION_ID", "0123456789abcdef0123456789abcdef", 1);
    Result r = Run(second, {});
    // It is unset at once so that later runs are console starts again.
    unsetenv("INVOCATION_ID");
    EXPECT_EQ(r.code, 252);
    EXPECT_EQ(r.err, "The service Korva3 Example could not start\n");
    // An empty log shows that the copy never began its application.
    EXPECT_EQ(ReadFile(second + ".log"), "");

    // The first still serves its socket.
    EXPECT_EQ(Run({"-c", "1"}).code, 0);
    EXPECT_TRUE(LogHas("start\ncommand 1\n"));
    EXPECT_EQ(Run({"-t"}).code, 0);
    EXPECT_TRUE(LogHas("command 1\nstop\n"));
}

}  // namespace
