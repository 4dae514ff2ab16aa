#include "linkedwindow.h"
#include "log/logwriter.h"
#include "testmain.h"

#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <sys/stat.h>

// The log of every link, kept by a window linked to a pseudo-terminal device, in a log folder of
// each test's own.
class LogTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void theLogHoldsWhatTheConsoleShows();
    void eachLinkHasAFileOfItsOwnUntilLoggingIsTurnedOff();
    void aLogThatCannotBeWrittenSaysWhyAndTheConsoleGoesOn();
    void aProblemReportedAsLoggingIsTurnedOffIsNotShown();

private:
    std::unique_ptr<QTemporaryDir> state;
};

namespace {

QDir logs(const QTemporaryDir &state)
{
    return QDir(state.filePath(QStringLiteral("vesk-debug/logs")));
}

QStringList logFiles(const QTemporaryDir &state)
{
    return logs(state).entryList({QStringLiteral("vesk-debug-*.log")}, QDir::Files, QDir::Name);
}

QString contents(const QTemporaryDir &state, const QString &name)
{
    QFile file(logs(state).filePath(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool anyLogContains(const QTemporaryDir &state, const QString &text)
{
    const QStringList names = logFiles(state);
    return std::any_of(names.begin(), names.end(),
            [&](const QString &name) { return contents(state, name).contains(text); });
}

// Turns logging off in the moment the first report of the log's writer arrives: after the writer
// sent it, before the log takes it in.
class TurnOffAsAReportArrives : public QObject
{
public:
    explicit TurnOffAsAReportArrives(QAction *keepLog)
        : keepLog(keepLog)
    {
        qApp->installEventFilter(this);
    }
    bool turnedOff = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!turnedOff && event->type() == QEvent::MetaCall && qobject_cast<LogWriter *>(watched)) {
            turnedOff = true;
            keepLog->setChecked(false);
        }
        return false;
    }

private:
    QAction *keepLog;
};

} // namespace

void LogTest::init()
{
    state = std::make_unique<QTemporaryDir>();
    QVERIFY(state->isValid());
    qputenv("XDG_STATE_HOME", QFile::encodeName(state->path()));
}

// Line for line as the console shows it: separators in, colours out, the device's edits made, a
// line separator a line break, the line it is still writing at the end and written again as the
// device edits it.
void LogTest::theLogHoldsWhatTheConsoleShows()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    QTest::qWait(300); // a separator is due
    linked.device.write("\x1b[31mred\x1b[0m line\r\none\xE2\x80\xA8two\nabc\b\bX");
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("aXc")));
    QTRY_COMPARE(logFiles(*state).size(), 1);
    const QString name = logFiles(*state).first();
    QVERIFY2(QRegularExpression(QStringLiteral("^vesk-debug-\\d{8}-\\d{6}-pts\\d+\\.log$"))
                     .match(name)
                     .hasMatch(),
            qPrintable(name));
    const QRegularExpression expected(QStringLiteral(
            "^_{25}\\d\\d:\\d\\d:\\d\\d\\.\\d{3}_{25}\\nred line\\none\\ntwo\\naXc$"));
    QTRY_VERIFY_WITH_TIMEOUT(expected.match(contents(*state, name)).hasMatch(), 5000);

    // The user types, and the device edits the line it echoes, the separator waiting meanwhile.
    linked.type(QStringLiteral("\b"));
    QTRY_COMPARE(linked.deviceGot(), QByteArray("\b"));
    linked.device.write("\bYZ");
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("aYZ")));
    QTRY_VERIFY_WITH_TIMEOUT(
            contents(*state, name).endsWith(QStringLiteral("\nred line\none\ntwo\naYZ")), 5000);

    // The device's keys and passwords are the user's alone.
    struct stat file = {};
    QCOMPARE(::stat(QFile::encodeName(logs(*state).filePath(name)).constData(), &file), 0);
    QCOMPARE(file.st_mode & 0777, mode_t(0600));
    struct stat folder = {};
    QCOMPARE(::stat(QFile::encodeName(logs(*state).path()).constData(), &folder), 0);
    QCOMPARE(folder.st_mode & 0777, mode_t(0700));
}

void LogTest::eachLinkHasAFileOfItsOwnUntilLoggingIsTurnedOff()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    linked.device.write("first link\r\n");
    QTRY_COMPARE(logFiles(*state).size(), 1);

    pauseButton(linked.window)->click();
    QTRY_COMPARE(statusText(linked.window), QStringLiteral("Disconnected"));
    pauseButton(linked.window)->click();
    QVERIFY(linked.waitUntilLinked());
    linked.device.write("second link\r\n");
    QTRY_COMPARE(logFiles(*state).size(), 2); // named by the same second: one gets -2
    QTRY_VERIFY_WITH_TIMEOUT(anyLogContains(*state, QStringLiteral("second link\n")), 5000);

    // Off, the file is closed at once and nothing more goes to any.
    QAction *keepLog = keepLogAction(linked.window);
    const auto restore = qScopeGuard([keepLog] { keepLog->setChecked(true); });
    keepLog->setChecked(false);
    linked.device.write("not kept\r\n");
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("not kept\n")));

    // On again, from the next link on. The log is written in the order it is given, so once the
    // next link's text is in, whatever it had been given before is too.
    keepLog->setChecked(true);
    pauseButton(linked.window)->click();
    QTRY_COMPARE(statusText(linked.window), QStringLiteral("Disconnected"));
    pauseButton(linked.window)->click();
    QVERIFY(linked.waitUntilLinked());
    linked.device.write("third link\r\n");
    QTRY_COMPARE(logFiles(*state).size(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(anyLogContains(*state, QStringLiteral("third link\n")), 5000);
    QVERIFY(!anyLogContains(*state, QStringLiteral("not kept")));
}

void LogTest::aLogThatCannotBeWrittenSaysWhyAndTheConsoleGoesOn()
{
    // A file where the folder should be stops root as well as anyone.
    QFile inTheWay(state->filePath(QStringLiteral("vesk-debug")));
    QVERIFY(inTheWay.open(QIODevice::WriteOnly));
    inTheWay.close();
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    const auto *notice = linked.window.findChild<QLabel *>(QStringLiteral("notLogging"));
    QVERIFY(notice);
    QTRY_VERIFY(notice->isVisibleTo(&linked.window));
    QCOMPARE(notice->text(), QStringLiteral("Not logging"));
    QVERIFY2(notice->toolTip().contains(inTheWay.fileName()), qPrintable(notice->toolTip()));
    QCOMPARE(statusText(linked.window), QStringLiteral("Connected"));

    linked.device.write("still shown\r\n");
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("still shown\n")));

    // Once the way is clear, the next link logs again.
    QVERIFY(inTheWay.remove());
    pauseButton(linked.window)->click();
    QTRY_COMPARE(statusText(linked.window), QStringLiteral("Disconnected"));
    pauseButton(linked.window)->click();
    QVERIFY(linked.waitUntilLinked());
    linked.device.write("logged again\r\n");
    QTRY_COMPARE(logFiles(*state).size(), 1);
    QTRY_VERIFY(!notice->isVisibleTo(&linked.window));
}

void LogTest::aProblemReportedAsLoggingIsTurnedOffIsNotShown()
{
    QFile inTheWay(state->filePath(QStringLiteral("vesk-debug")));
    QVERIFY(inTheWay.open(QIODevice::WriteOnly));
    inTheWay.close();
    LinkedWindow linked;
    QAction *keepLog = keepLogAction(linked.window);
    const auto restore = qScopeGuard([keepLog] { keepLog->setChecked(true); });
    TurnOffAsAReportArrives turnOff(keepLog);
    QVERIFY(linked.waitUntilLinked());

    QTRY_VERIFY(turnOff.turnedOff);
    const auto *notice = linked.window.findChild<QLabel *>(QStringLiteral("notLogging"));
    QVERIFY(notice);
    QVERIFY(!notice->isVisibleTo(&linked.window));
}

VESK_TEST_MAIN(LogTest)
#include "tst_log.moc"
