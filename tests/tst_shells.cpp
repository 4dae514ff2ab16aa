#include "link/terminalkeys.h"
#include "linkedwindow.h"
#include "testmain.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Real shells as the device: BusyBox's and bash, each on a pseudo-terminal of its own, wired to the
// test's device end, so that the program talks to the shell as it would to a device that runs one.
// What the console shows is held against what tmux shows of the same shell, given the same keys,
// at the console's width: as a terminal shows it.
class ShellsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsAsATerminalShowsIt_data();
    void readsAsATerminalShowsIt();
};

namespace {

const QString prompt = QStringLiteral("vesk:~$ ");

// redis-cli edits its line with linenoise, as many firmware shells do; with no server at the port
// it asks for, it keeps its prompt and its line editing, and talks to nothing.
const QString linenoisePrompt = QStringLiteral("not connected> ");

QString promptOf(const QString &shell)
{
    return shell == QLatin1String("redis-cli") ? linenoisePrompt : prompt;
}

// The shell's command and its environment: a fixed prompt, nothing read from the user's files.
QStringList shellCommand(const QString &shell)
{
    if (shell == QLatin1String("bash"))
        return {QStringLiteral("bash"), QStringLiteral("--norc"), QStringLiteral("--noprofile"),
                QStringLiteral("-i")};
    if (shell == QLatin1String("redis-cli"))
        return {QStringLiteral("redis-cli"), QStringLiteral("-p"), QStringLiteral("1")};
    return {QStringLiteral("busybox"), QStringLiteral("sh"), QStringLiteral("-i")};
}

// Each of the two shells keeps its history in a file of its own.
QStringList shellEnvironment(const QString &home, const QString &history)
{
    return {QStringLiteral("TERM=xterm"), QStringLiteral("PS1=") + prompt,
            QStringLiteral("HOME=") + home, QStringLiteral("PATH=/usr/bin:/bin"),
            QStringLiteral("HISTFILE=") + home + QLatin1Char('/') + history,
            QStringLiteral("INPUTRC=/dev/null"), QStringLiteral("LANG=C.UTF-8")};
}

// A shell on a pseudo-terminal of its own, its window the given size. A thread relays what the
// program sends the device to the shell, and what the shell writes to the program.
class ShellDevice
{
public:
    ShellDevice(const PtyDevice &device, const QStringList &command, const QStringList &environment,
            const QString &folder, int columns, int rows)
    {
        winsize size{};
        size.ws_col = ushort(columns);
        size.ws_row = ushort(rows);
        QList<QByteArray> arguments;
        for (const QString &argument : command)
            arguments.append(argument.toLocal8Bit());
        QList<QByteArray> variables;
        for (const QString &variable : environment)
            variables.append(variable.toLocal8Bit());
        const QByteArray where = QFile::encodeName(folder);
        // Built before the fork: the child of a process with threads may not allocate.
        std::vector<char *> argv;
        for (QByteArray &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (QByteArray &variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        pid = forkpty(&shell, nullptr, nullptr, &size);
        if (pid == 0) {
            if (::chdir(where.constData()) != 0)
                _exit(126);
            ::execvpe(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        ::fcntl(shell, F_SETFL, ::fcntl(shell, F_GETFL) | O_NONBLOCK);
        relay = std::thread([this, &device] { pass(device.masterDescriptor()); });
    }
    ~ShellDevice()
    {
        stop = true;
        relay.join();
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(shell);
    }
    ShellDevice(const ShellDevice &) = delete;
    ShellDevice &operator=(const ShellDevice &) = delete;

    bool isRunning() const { return pid > 0 && shell >= 0; }

private:
    static void writeAll(int fd, const char *data, ssize_t size)
    {
        while (size > 0) {
            const ssize_t written = ::write(fd, data, size_t(size));
            if (written > 0) {
                data += written;
                size -= written;
            } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            } else {
                pollfd wait{fd, POLLOUT, 0};
                ::poll(&wait, 1, 20);
            }
        }
    }
    void pass(int device)
    {
        char buffer[4096];
        while (!stop) {
            pollfd ends[2] = {{device, POLLIN, 0}, {shell, POLLIN, 0}};
            if (::poll(ends, 2, 20) <= 0)
                continue;
            if (ends[0].revents & POLLIN) {
                const ssize_t n = ::read(device, buffer, sizeof buffer);
                if (n > 0)
                    writeAll(shell, buffer, n);
            }
            if (ends[1].revents & POLLIN) {
                const ssize_t n = ::read(shell, buffer, sizeof buffer);
                if (n > 0)
                    writeAll(device, buffer, n);
            }
        }
    }

    int shell = -1;
    pid_t pid = -1;
    std::atomic<bool> stop{false};
    std::thread relay;
};

// The same shell in tmux, in a window of the same size: the terminal the console is held against.
class Tmux
{
public:
    Tmux(const QStringList &command, const QStringList &environment, const QString &folder,
            int columns, int rows)
    {
        QStringList shell{QStringLiteral("env"), QStringLiteral("-i")};
        shell += environment;
        shell += command;
        QStringList quoted;
        for (const QString &word : std::as_const(shell))
            quoted << QLatin1Char('\'')
                            + QString(word).replace(QLatin1Char('\''), QLatin1String("'\\''"))
                            + QLatin1Char('\'');
        run({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"),
                QStringLiteral("shell"), QStringLiteral("-c"), folder, QStringLiteral("-x"),
                // tmux's status line takes a row of its window.
                QString::number(columns), QStringLiteral("-y"), QString::number(rows + 1),
                quoted.join(QLatin1Char(' '))});
    }
    ~Tmux() { run({QStringLiteral("kill-server")}); }
    Tmux(const Tmux &) = delete;
    Tmux &operator=(const Tmux &) = delete;

    void bytes(const QByteArray &bytes)
    {
        QStringList arguments{QStringLiteral("send-keys"), QStringLiteral("-t"),
                QStringLiteral("shell"), QStringLiteral("-H")};
        for (const char byte : bytes)
            arguments << QString::number(uchar(byte), 16);
        run(arguments);
    }
    void text(const QString &text)
    {
        run({QStringLiteral("send-keys"), QStringLiteral("-t"), QStringLiteral("shell"),
                QStringLiteral("-l"), text});
    }
    // The screen's lines, trailing blank lines left out.
    QStringList screen()
    {
        QStringList lines = run({QStringLiteral("capture-pane"), QStringLiteral("-p"),
                                        QStringLiteral("-t"), QStringLiteral("shell")})
                                    .split(QLatin1Char('\n'));
        while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
            lines.removeLast();
        return lines;
    }

private:
    QString run(const QStringList &arguments)
    {
        QProcess tmux;
        tmux.start(QStringLiteral("tmux"),
                QStringList{QStringLiteral("-L"), socket, QStringLiteral("-f"),
                        QStringLiteral("/dev/null")}
                        + arguments);
        tmux.waitForFinished(10000);
        return QString::fromUtf8(tmux.readAllStandardOutput());
    }
    const QString socket = QStringLiteral("vesk-test-%1").arg(QCoreApplication::applicationPid());
};

// The console's lines as a terminal's screen shows them: without separator lines, blanks at their
// ends left out.
QStringList consoleLines(MainWindow &window, int count)
{
    QStringList lines = withoutSeparators(QLatin1Char('\n') + consoleText(window))
                                .mid(1)
                                .split(QLatin1Char('\n'));
    for (QString &line : lines) {
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.mid(std::max(int(lines.size()) - count, 0));
}

QStringList lastLines(QStringList lines, int count)
{
    for (QString &line : lines) {
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
    }
    return lines.mid(std::max(int(lines.size()) - count, 0));
}

// A key as the console's window gets it. tmux is given the bytes the console sends for it, so
// that both shells read the same.
struct Key
{
    QString text; // typed as it is, when not empty
    Qt::Key key = Qt::Key_unknown;
    QString console; // the key's text in the console, for Ctrl combinations
};

using Keys = QVector<Key>;

Key typed(const QString &text)
{
    return {text, Qt::Key_unknown, QString()};
}

Key named(Qt::Key key, const QString &console = QString())
{
    return {QString(), key, console};
}

} // namespace

Q_DECLARE_METATYPE(Keys)

void ShellsTest::initTestCase()
{
    for (const char *program : {"busybox", "bash", "redis-cli", "tmux"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            QFAIL(qPrintable(QStringLiteral("%1 is not installed (tools/install-deps installs it)")
                                     .arg(QLatin1String(program))));
    }
}

void ShellsTest::readsAsATerminalShowsIt_data()
{
    QTest::addColumn<QString>("shell");
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<QString>("last"); // a line the terminal shows once the shell is done
    const Key enter = named(Qt::Key_Return, QStringLiteral("\r"));
    const Key up = named(Qt::Key_Up);
    const Key left = named(Qt::Key_Left);
    const Key home = named(Qt::Key_A, QStringLiteral("\x01"));
    const Key end = named(Qt::Key_End);
    const Key tab = named(Qt::Key_Tab, QStringLiteral("\t"));
    for (const QString &shell : {QStringLiteral("busybox"), QStringLiteral("bash")}) {
        const auto row = [&](const char *name) -> QTestData & {
            return QTest::newRow(qPrintable(shell + QStringLiteral(": ") + QLatin1String(name)))
                    << shell;
        };
        row("history with Up") << Keys{typed(QStringLiteral("echo one")), enter,
                typed(QStringLiteral("echo two")), enter, up, up}
                               << QStringLiteral("vesk:~$ echo one");
        row("a character put in the middle of the line") << Keys{typed(QStringLiteral("echo abcd")),
                left, left, typed(QStringLiteral("X")), enter}
                                                         << QStringLiteral("abXcd");
        row("to the start with Ctrl+A, and to the end") << Keys{typed(QStringLiteral("cho hi")),
                home, typed(QStringLiteral("e")), end, typed(QStringLiteral(" there")), enter}
                                                        << QStringLiteral("hi there");
        row("a name completed with Tab") << Keys{typed(QStringLiteral("cat compl")), tab, enter}
                                         << QStringLiteral("completed");
        row("a progress line") << Keys{
                typed(QStringLiteral("printf 'p 10%%\\rp 20%%\\rp 30%%\\n'")),
                enter} << QStringLiteral("p 30%");
    }
    const auto linenoise = [](const char *name) -> QTestData & {
        return QTest::newRow(qPrintable(QStringLiteral("linenoise: ") + QLatin1String(name)))
                << QStringLiteral("redis-cli");
    };
    linenoise("history with Up") << Keys{typed(QStringLiteral("echo one")), enter,
            typed(QStringLiteral("echo two")), enter, up, up}
                                 << linenoisePrompt + QStringLiteral("echo one");
    linenoise("a character put in the middle of the line") << Keys{
            typed(QStringLiteral("echo abcd")), left, left, typed(QStringLiteral("X")),
            enter} << linenoisePrompt + QStringLiteral("echo abXcd");
    linenoise("to the start with Ctrl+A, and to the end") << Keys{typed(QStringLiteral("cho hi")),
            home, typed(QStringLiteral("e")), end,
            typed(QStringLiteral(" there"))} << linenoisePrompt + QStringLiteral("echo hi there");
}

void ShellsTest::readsAsATerminalShowsIt()
{
    QFETCH(QString, shell);
    QFETCH(Keys, keys);
    QFETCH(QString, last);
    QTemporaryDir home;
    QFile file(home.filePath(QStringLiteral("completeme.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("completed\n");
    file.close();

    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    Console *view = console(linked.window);
    const int columns = view->columns();
    const int rows = view->rowsInView();
    QVERIFY2(columns > 40, qPrintable(QString::number(columns)));
    const QStringList command = shellCommand(shell);
    ShellDevice device(linked.device, command,
            shellEnvironment(home.path(), QStringLiteral("console-history")), home.path(), columns,
            rows);
    QVERIFY(device.isRunning());
    Tmux terminal(command, shellEnvironment(home.path(), QStringLiteral("tmux-history")),
            home.path(), columns, rows);
    const QString shellPrompt = promptOf(shell).trimmed();
    const auto promptShown = [&] { return consoleLines(linked.window, 1).value(0) == shellPrompt; };
    QTRY_VERIFY_WITH_TIMEOUT(promptShown(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(lastLines(terminal.screen(), 1).value(0) == shellPrompt, 10000);

    for (const Key &key : std::as_const(keys)) {
        if (!key.text.isEmpty()) {
            linked.type(key.text);
            terminal.text(key.text);
        } else {
            linked.type(key.console, key.key);
            terminal.bytes(terminalBytes(key.key, Qt::NoModifier, key.console));
        }
        // Each key's echo before the next key, as a user's hands give the shell time.
        QTest::qWait(150);
    }
    // The terminal's last lines once the shell is done, the console's the same.
    QTRY_VERIFY_WITH_TIMEOUT(lastLines(terminal.screen(), 4).contains(last), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(
            consoleLines(linked.window, 4), lastLines(terminal.screen(), 4), 10000);
}

int main(int argc, char *argv[])
{
    prepareTestApplication();
    QApplication app(argc, argv);
    ShellsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_shells.moc"
