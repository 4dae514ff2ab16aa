#include "linkedwindow.h"
#include "testmain.h"
#include "text/receivedtext.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

namespace {

// The last separator line in the text, with its line breaks.
QString separatorLineAt(const QString &text)
{
    QRegularExpressionMatch last;
    auto it = separatorPattern().globalMatch(text);
    while (it.hasNext())
        last = it.next();
    return last.captured(0);
}

int separators(const QString &text)
{
    int count = 0;
    auto it = separatorPattern().globalMatch(text);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

} // namespace

class ReceiveTest : public QObject
{
    Q_OBJECT

private slots:
    void showsWhatTheDeviceSends_data();
    void showsWhatTheDeviceSends();
    void writesATimedSeparatorBeforeTextAfterAQuietSpell();
    void writesSeparatorsOnlyWhenMoreThan250msHavePassed();
    void showsBytesWaitingAtOpenInOrder();
    void keepsTheEmptyLineAfterASeparator();
    void insertsAtTheEndWhereverTheUserClicked();
    void followsOnlyAtTheBottomWithNothingSelected_data();
    void followsOnlyAtTheBottomWithNothingSelected();
    void aSelectionDraggedWhileTextArrivesIsWhatWasDragged();
    void sameTextHoweverTheStreamIsCut_data();
    void sameTextHoweverTheStreamIsCut();
    void showsTheDevicesColours_data();
    void showsTheDevicesColours();
    void theEndOfALinkShowsAnUnfinishedSequence();
    void separatorLinesKeepTheConsolesColours();
    void anEchoingShellKeepsTheCommandOnOneLine();
    void separatorsWaitOnlyWhileTheUserTypes();
    void answersTheDevicesQuestionsOnce_data();
    void answersTheDevicesQuestionsOnce();
    void answersGoByTheConsolesSize();
    void answersDoNotCountAsTyping();
};

void ReceiveTest::showsWhatTheDeviceSends_data()
{
    // Each chunk is written once the console shows what the chunks before it should show, so the
    // program reads the chunks one by one.
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("shown");

    const QString replacement(QChar::ReplacementCharacter);
    QTest::newRow("line") << QList<QByteArray>{"hello\n"} << QStringList{"hello\n"};
    QTest::newRow("cr lf") << QList<QByteArray>{"ab\r\ncd\r\n"} << QStringList{"ab\ncd\n"};
    // Until the link's first line feed a carriage return ends the line; after it, it goes back to
    // the line's start.
    QTest::newRow("lone cr") << QList<QByteArray>{"ab\rcd\nef\rX"} << QStringList{"ab\ncd\nXf"};
    QTest::newRow("cr and lf in two reads")
            << QList<QByteArray>{"ab\r", "\ncd"} << QStringList{"ab\n", "ab\ncd"};
    QTest::newRow("zero byte") << QList<QByteArray>{QByteArray("ab\0cd\n", 6)}
                               << QStringList{"abcd\n"};
    QTest::newRow("zero bytes only, then text")
            << QList<QByteArray>{QByteArray(3, '\0'), "x"} << QStringList{"", "x"};
    QTest::newRow("split two-byte character")
            << QList<QByteArray>{"a\xC3", "\xA9z"} << QStringList{"a", "a\u00E9z"};
    QTest::newRow("split three-byte character")
            << QList<QByteArray>{"a\xE2", "\x82", "\xAC!"} << QStringList{"a", "a", "a\u20AC!"};
    QTest::newRow("split four-byte character") << QList<QByteArray>{"x\xF0\x9F", "\x98\x80y"}
                                               << QStringList{"x", QStringLiteral("x\U0001F600y")};
    QTest::newRow("malformed bytes") << QList<QByteArray>{"a\xFF\xFE"
                                                          "b\n"}
                                     << QStringList{"a" + replacement + replacement + "b\n"};
    // One replacement for each broken-off character, however many of its bytes came.
    QTest::newRow("truncated character before text")
            << QList<QByteArray>{"a\xE2\x82z"} << QStringList{"a" + replacement + "z"};
    QTest::newRow("truncated character split across reads")
            << QList<QByteArray>{"a\xE2", "\x82z"} << QStringList{"a", "a" + replacement + "z"};
    QTest::newRow("encoded surrogate") << QList<QByteArray>{
            "a\xED\xA0\x80z"} << QStringList{"a" + replacement + replacement + replacement + "z"};
    QTest::newRow("overlong slash") << QList<QByteArray>{"a\xC0\xAFz"}
                                    << QStringList{"a" + replacement + replacement + "z"};
    QTest::newRow("byte-order mark at the start")
            << QList<QByteArray>{"\xEF\xBB\xBFhi"} << QStringList{"hi"};
    QTest::newRow("byte-order mark later") << QList<QByteArray>{"a",
            "\xEF\xBB\xBF"
            "b"} << QStringList{"a", "a\uFEFFb"};
}

void ReceiveTest::showsWhatTheDeviceSends()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, shown);
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());

    for (int i = 0; i < chunks.size(); ++i) {
        linked.device.write(chunks.at(i));
        QTRY_COMPARE(linked.payload(), shown.at(i));
    }
}

void ReceiveTest::writesATimedSeparatorBeforeTextAfterAQuietSpell()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    QTest::qWait(400); // a quiet spell longer than the separator threshold
    const QString before = linked.text();

    linked.device.write("HELLO\r\n");
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("HELLO\n")));
    const QTime now = QTime::currentTime();

    const QString added = linked.text().mid(before.size());
    QCOMPARE(added.size(), 1 + 62 + 1 + 6);
    QVERIFY2(separatorPattern().match(added).capturedStart() == 0, qPrintable(added));
    QCOMPARE(added.mid(64), QStringLiteral("HELLO\n"));
    const QList<QTime> times = separatorTimes(added);
    QCOMPARE(times.size(), 1);
    QVERIFY(msecsAfter(times.first(), now) < 10000);
}

void ReceiveTest::writesSeparatorsOnlyWhenMoreThan250msHavePassed()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    QTest::qWait(400);

    // Reads in quick succession share one separator; however slow this machine is, a span of
    // t ms cannot hold more than 1 + t / 250 separators.
    const int before = separators(linked.text());
    QElapsedTimer span;
    span.start();
    QString expected = linked.payload();
    for (int i = 0; i < 20; ++i) {
        const QByteArray chunk = "chunk " + QByteArray::number(i) + '\n';
        linked.device.write(chunk);
        expected += QString::fromLatin1(chunk);
        QTRY_COMPARE(linked.payload(), expected);
    }
    const int written = separators(linked.text()) - before;
    QVERIFY(written >= 1);
    QVERIFY2(written <= 1 + span.elapsed() / 250,
            qPrintable(QStringLiteral("%1 separators in %2 ms").arg(written).arg(span.elapsed())));

    const QList<QTime> times = separatorTimes(linked.text());
    for (int i = 1; i < times.size(); ++i)
        QVERIFY(msecsAfter(times.at(i - 1), times.at(i)) > 250);
}

void ReceiveTest::showsBytesWaitingAtOpenInOrder()
{
    LinkedWindow linked(false);
    QTRY_COMPARE(statusText(linked.window), QStringLiteral("Disconnected"));
    linked.device.write("sent before the port opened\n");
    QTest::qWait(300); // so that the read at open writes a separator first

    linked.ports.set({linked.device.entry()});
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("opened\n")));
    const QString text = linked.text();
    QCOMPARE(separatorPattern().match(text).capturedStart(), 0);
    QCOMPARE(withoutSeparators(text), QStringLiteral("sent before the port opened\n"));
}

void ReceiveTest::keepsTheEmptyLineAfterASeparator()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    QTest::qWait(300); // a quiet spell: the next text gets a separator in front of it

    linked.device.write("\r\nOK\r\n");
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("OK\n")));
    static const QRegularExpression separatorThenEmptyLine(
            QStringLiteral("\\n_{25}\\d\\d:\\d\\d:\\d\\d\\.\\d{3}_{25}\\n\\nOK\\n$"));
    QVERIFY2(separatorThenEmptyLine.match(linked.text()).hasMatch(), qPrintable(linked.text()));
}

void ReceiveTest::insertsAtTheEndWhereverTheUserClicked()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    linked.device.write("first line\nsecond line\n");
    QTRY_VERIFY(linked.payload().endsWith(QStringLiteral("second line\n")));

    Console *edit = console(linked.window);
    const Scrollback &store = edit->scrollback();
    QTest::mouseClick(edit->viewport(), Qt::LeftButton, {}, QPoint(4, 4));
    QVERIFY(store.offsetOf(edit->selectionHead()) < 5);

    linked.device.write("tail\n");
    QTRY_VERIFY(linked.payload().endsWith(QStringLiteral("tail\n")));
    QVERIFY(linked.payload().endsWith(QStringLiteral("first line\nsecond line\ntail\n")));
    QCOMPARE(edit->selectionHead(), store.end());
    QVERIFY(!edit->hasSelection());
}

namespace {

// Sends lines one write at a time, each shown before the next goes, as a device that talks a line
// every so often.
bool streamLines(LinkedWindow &linked, const QString &prefix, int count)
{
    for (int i = 0; i < count; ++i) {
        // Long enough to wrap in the console, as many devices' lines do.
        const QString line = prefix + QString::number(i) + QStringLiteral(" adc0=1023 adc1=0512 ")
                + QString(80, QLatin1Char('.')) + QLatin1Char('\n');
        linked.device.write(line.toLatin1());
        if (!QTest::qWaitFor([&] { return linked.text().endsWith(line); }))
            return false;
    }
    return true;
}

} // namespace

void ReceiveTest::followsOnlyAtTheBottomWithNothingSelected_data()
{
    QTest::addColumn<int>("unfinishedLine"); // characters of a last line still coming in
    QTest::addColumn<int>("scrollUp"); // lines
    QTest::addColumn<int>("selectFrom"); // characters before the end; 0: no selection
    QTest::addColumn<int>("selectTo");
    QTest::addColumn<bool>("click");
    QTest::newRow("at the bottom") << 0 << 0 << 0 << 0 << false;
    QTest::newRow("plain click at the bottom") << 0 << 0 << 0 << 0 << true;
    QTest::newRow("scrolled up") << 0 << 20 << 0 << 0 << false;
    // The last line, still coming in, wraps over many lines of the view: a wheel notch up
    // still shows part of it, but not its end.
    QTest::newRow("a notch up from a long unfinished line") << 600 << 3 << 0 << 0 << false;
    QTest::newRow("selection at the bottom") << 0 << 0 << 30 << 10 << false;
    QTest::newRow("selection up to the end") << 0 << 0 << 30 << 0 << false;
    QTest::newRow("scrolled up with a selection") << 0 << 20 << 300 << 280 << false;
}

void ReceiveTest::followsOnlyAtTheBottomWithNothingSelected()
{
    QFETCH(int, unfinishedLine);
    QFETCH(int, scrollUp);
    QFETCH(int, selectFrom);
    QFETCH(int, selectTo);
    QFETCH(bool, click);
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    Console *edit = console(linked.window);
    const Scrollback &store = edit->scrollback();
    QScrollBar *bar = edit->verticalScrollBar();
    const QByteArray unfinished(unfinishedLine, 'w');
    linked.device.write(earlierLines() + unfinished);
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("earlier line 99\n") + unfinished));
    QVERIFY(bar->maximum() > 20);
    QVERIFY(showsTheEnd(edit));

    if (selectFrom > 0) {
        const qint64 end = store.characterCount();
        edit->select(store.positionAt(end - selectFrom), store.positionAt(end - selectTo));
    }
    if (scrollUp > 0)
        bar->setSliderPosition(bar->value() - scrollUp); // as a drag of the scroll bar does
    if (click) {
        // On one of the last lines, which the view shows.
        QTest::mouseClick(
                edit->viewport(), Qt::LeftButton, {}, QPoint(20, edit->viewport()->height() - 30));
        QVERIFY(!edit->hasSelection());
    }
    const bool following = scrollUp == 0 && selectFrom == 0;
    const qint64 top = topOfView(edit);
    const TextPosition anchor = edit->selectionAnchor();
    const TextPosition head = edit->selectionHead();
    const QString selected = edit->selectedText();

    QVERIFY(streamLines(linked, QStringLiteral("while reading "), 40));
    if (following) {
        QVERIFY(showsTheEnd(edit));
        QCOMPARE(edit->selectionHead(), store.end());
    } else {
        QVERIFY(!showsTheEnd(edit));
        QCOMPARE(topOfView(edit), top);
        if (selectFrom > 0) {
            QCOMPARE(edit->selectionAnchor(), anchor);
            QCOMPARE(edit->selectionHead(), head);
            QCOMPARE(edit->selectedText(), selected);
        }
    }

    // Back at the bottom with nothing selected, the console follows again.
    QTest::mouseClick(edit->viewport(), Qt::LeftButton, {}, QPoint(4, 4));
    bar->setSliderPosition(bar->maximum());
    QVERIFY(streamLines(linked, QStringLiteral("following again "), 20));
    QVERIFY(showsTheEnd(edit));
    QVERIFY(linked.payload().contains(QStringLiteral("following again 19 ")));
}

void ReceiveTest::aSelectionDraggedWhileTextArrivesIsWhatWasDragged()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    Console *edit = console(linked.window);
    linked.device.write(earlierLines());
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("earlier line 99\n")));
    QVERIFY(showsTheEnd(edit));

    // The button goes down at the start of the last line, the device talks, then the mouse is
    // dragged to the line's end and let go.
    const qint64 line = edit->scrollback().lastLine() - 1;
    const QPoint from = edit->cursorRect({line, 0}).center();
    const QPoint to = edit->cursorRect({line, edit->scrollback().length(line)}).center();
    QWidget *viewport = edit->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    linked.device.write("arrives while the button is down\n");
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("button is down\n")));
    QMouseEvent drag(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
            Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drag);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);

    QCOMPARE(edit->selectedText(), QStringLiteral("earlier line 99"));
}

namespace {

// A stream with a line far longer than the console keeps in one paragraph, with characters of
// one to four bytes, carriage returns and zero bytes on the way.
QByteArray longLineStream()
{
    QByteArray stream = "short line\r\n";
    for (int i = 0; i < 3000; ++i) {
        stream += "x";
        if (i % 5 == 0)
            stream += "\xC3\xA9"; // e acute
        if (i % 7 == 0)
            stream += "\xF0\x9F\x98\x80"; // an emoji, two UTF-16 units
        if (i % 11 == 0)
            stream += "\xE2\x82\xAC"; // euro sign
        if (i % 17 == 0)
            stream += '\0';
    }
    // A line of emoji whose 4096th UTF-16 unit is the second half of one.
    stream += "\r\nx";
    for (int i = 0; i < 2500; ++i)
        stream += "\xF0\x9F\x98\x80";
    stream += "\r\ntail\n";
    return stream;
}

// The text without its separator lines, with the line breaks the device's lines would have had
// without them. A separator due while a line is at its full length ends that line in place of the
// line break that continues it, so there it stands for one, unless the device's own line feed
// follows; anywhere else it only split a line.
QString withoutSeparatorsAsIfNone(const QString &text)
{
    QString out;
    int from = 0;
    auto it = separatorPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch separator = it.next();
        out += QStringView(text).mid(from, separator.capturedStart() - from);
        const auto lineStart = out.lastIndexOf(QLatin1Char('\n')) + 1;
        const bool lineFeedFollows
                = QStringView(text).mid(separator.capturedEnd()).startsWith(QLatin1Char('\n'));
        if (out.size() - lineStart >= ReceivedText::maxLineLength && !lineFeedFollows)
            out += QLatin1Char('\n');
        from = separator.capturedEnd();
    }
    out += QStringView(text).mid(from);
    return out;
}

QString payloadAfterStreaming(const QByteArray &stream, int chunk)
{
    LinkedWindow linked;
    if (!linked.waitUntilLinked())
        return QStringLiteral("never linked");
    for (int at = 0; at < stream.size(); at += chunk) {
        linked.device.write(stream.mid(at, chunk));
        // Lets the program read before the next chunk goes out, so that it sees many reads.
        QTest::qWait(1);
    }
    if (!QTest::qWaitFor(
                [&] { return linked.payload().endsWith(QStringLiteral("tail\n")); }, 30000))
        return QStringLiteral("the stream never arrived whole");
    // The reads can come far enough apart on a busy machine for a separator to fall among them.
    return withoutSeparatorsAsIfNone(linked.text());
}

} // namespace

void ReceiveTest::sameTextHoweverTheStreamIsCut_data()
{
    QTest::addColumn<int>("chunk");
    QTest::newRow("7-byte reads") << 7;
    QTest::newRow("100-byte reads") << 100;
    QTest::newRow("4093-byte reads") << 4093;
}

void ReceiveTest::sameTextHoweverTheStreamIsCut()
{
    QFETCH(int, chunk);
    const QByteArray stream = longLineStream();
    const QString whole = payloadAfterStreaming(stream, int(stream.size()));
    QVERIFY(whole.endsWith(QStringLiteral("tail\n")));

    // Nothing is lost or garbled: only line breaks were added to the long line.
    QString sent = QString::fromUtf8(stream.constData(), stream.size());
    sent.remove(QLatin1Char('\r')).remove(QChar(0));
    QCOMPARE(QString(whole).remove(QLatin1Char('\n')), QString(sent).remove(QLatin1Char('\n')));
    const QStringList lines = whole.split(QLatin1Char('\n'));
    QVERIFY(lines.size() > 4);
    for (const QString &line : lines) {
        QVERIFY(line.size() <= 4097);
        QVERIFY(line.isEmpty() || !line.front().isLowSurrogate());
    }

    QCOMPARE(payloadAfterStreaming(stream, chunk), whole);
}

void ReceiveTest::showsTheDevicesColours_data()
{
    // BASE and TEXT stand for the console's own background and text colours.
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("shown");
    QTest::newRow("coloured log lines")
            << QByteArray("\x1b[0;32mI (1) a\x1b[0m\r\n\x1b[0;31mE (2) b\x1b[0m\r\n")
            << QStringLiteral("{fg 00AA00}I (1) a\n{fg AA0000}E (2) b\n");
    QTest::newRow("a reset returns to the console's colours")
            << QByteArray("\x1b[31mR\x1b[0mP") << QStringLiteral("{fg AA0000}R{}P");
    QTest::newRow("named colours are kept")
            << QByteArray("\x1b[94mB\x1b[38;5;208mO\x1b[48;2;1;2;3mX")
            << QStringLiteral("{fg 5555FF}B{fg FF8700}O{fg FF8700 bg 010203}X");
    QTest::newRow("white on the white console gives way to its text colour")
            << QByteArray("\x1b[97mW\x1b[30mK\x1b[97;44mB")
            << QStringLiteral("W{fg 000000}K{fg FFFFFF bg 0000AA}B");
    QTest::newRow("inverse") << QByteArray("\x1b[7mI\x1b[31mR\x1b[27mN")
                             << QStringLiteral(
                                        "{fg BASE bg TEXT}I{fg BASE bg AA0000}R{fg AA0000}N");
    QTest::newRow("the console's text on a background like it") << QByteArray(
            "\x1b[40mA\x1b[7mB") << QStringLiteral("{fg BASE bg 000000}A{fg 000000 bg BASE}B");
    QTest::newRow("underline") << QByteArray("\x1b[4mU\x1b[24mN") << QStringLiteral("{u}U{}N");
    QTest::newRow("bold and other sequences change nothing") << QByteArray(
            "a\x1b[1m\x1b[2Ab\x1b]0;t\x07"
            "c") << QStringLiteral("abc");
}

// Each row is written in two parts, cut at every byte, and the program reads the parts one by one.
void ReceiveTest::showsTheDevicesColours()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, shown);
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    QVERIFY(console(linked.window)->palette().color(QPalette::Base) == Qt::white);
    const QPalette palette = console(linked.window)->palette();
    shown.replace(QStringLiteral("BASE"), palette.color(QPalette::Base).name().mid(1).toUpper());
    shown.replace(QStringLiteral("TEXT"), palette.color(QPalette::Text).name().mid(1).toUpper());
    QSignalSpy reads(linked.port(), &QSerialPort::readyRead);
    QVERIFY(reads.isValid());

    for (int cut = 0; cut < stream.size(); ++cut) {
        clrButton(linked.window)->click();
        if (cut > 0) {
            linked.device.write(stream.left(cut));
            QVERIFY(reads.wait(5000));
        }
        // Each stream ends plain, so the next starts so.
        linked.device.write(stream.mid(cut) + "\x1b[0m\n");
        QTRY_COMPARE_WITH_TIMEOUT(describedConsole(linked.window), shown + "\n", 5000);
    }
}

void ReceiveTest::theEndOfALinkShowsAnUnfinishedSequence()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    linked.device.write("ok\r\n\x1b[31mred\x1b[3");
    QTRY_COMPARE(linked.payload(), QStringLiteral("ok\nred"));
    pauseButton(linked.window)->click();
    QTRY_COMPARE(linked.payload(), QStringLiteral("ok\nred\x1b[3"));
    QCOMPARE(describedConsole(linked.window), QStringLiteral("ok\n{fg AA0000}red\x1b[3"));
    QCOMPARE(statusText(linked.window), QStringLiteral("Disconnected"));

    // The next link starts plain, on a line of its own.
    pauseButton(linked.window)->click();
    QVERIFY(linked.waitUntilLinked());
    linked.device.write("1mplain\r\n");
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("\n1mplain\n")));
    const QString described = describedConsole(linked.window);
    QVERIFY2(described.startsWith(QStringLiteral("ok\n{fg AA0000}red\x1b[3"))
                    && described.endsWith(QStringLiteral("{}1mplain\n")),
            qPrintable(described));
}

void ReceiveTest::separatorLinesKeepTheConsolesColours()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    linked.device.write("\x1b[31;44;4mA\r\n");
    QTRY_COMPARE(describedConsole(linked.window), QStringLiteral("{fg AA0000 bg 0000AA u}A\n"));
    // After a quiet spell the next read gets a separator line, here between coloured lines.
    QTest::qWait(300);
    linked.device.write("B\r\n");
    QTRY_COMPARE(describedConsole(linked.window), QStringLiteral("{fg AA0000 bg 0000AA u}A\nB\n"));

    const Scrollback &store = console(linked.window)->scrollback();
    int separators = 0;
    for (qint64 line = store.firstLine(); line <= store.lastLine(); ++line) {
        if (!isSeparatorLine(store.text(line).toString()))
            continue;
        ++separators;
        QCOMPARE(store.runCount(line), 0);
    }
    QVERIFY(separators >= 1);
}

// A device shell that echoes each key, typed at a human pace: far enough apart for a separator to
// be due at each echo.
void ReceiveTest::anEchoingShellKeepsTheCommandOnOneLine()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    linked.device.write("uart:~$ ");
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("uart:~$ ")));
    const auto typeAndEcho = [&](const QString &key, const QByteArray &echo) {
        QTest::qWait(300);
        const int before = linked.deviceGot().size();
        linked.type(key);
        if (!QTest::qWaitFor([&] { return linked.deviceGot().size() > before; }))
            return false;
        linked.device.write(echo);
        return true;
    };
    for (const char *key : {"h", "e", "l", "x"})
        QVERIFY(typeAndEcho(QString::fromLatin1(key), key));
    // A rub-out of the x, as the shell echoes it.
    QVERIFY(typeAndEcho(QStringLiteral("\b"), "\b \b"));
    QVERIFY(typeAndEcho(QStringLiteral("p"), "p"));
    QVERIFY(typeAndEcho(QStringLiteral("\r"), "\r\nAvailable commands:\r\n  help\r\nuart:~$ "));
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("help\nuart:~$ ")));
    QCOMPARE(linked.deviceGot(), QByteArray("helx\bp\r"));

    const QStringList lines = linked.text().split(QLatin1Char('\n'));
    const int command = int(lines.indexOf(QStringLiteral("uart:~$ help")));
    QVERIFY2(command >= 0, qPrintable(linked.text()));
    // The answer has a separator line of its own in front of it.
    QCOMPARE(lines.at(command + 1), QString());
    QVERIFY2(isSeparatorLine(lines.at(command + 2)), qPrintable(lines.at(command + 2)));
    QCOMPARE(lines.at(command + 3), QStringLiteral("Available commands:"));
}

// A second after the last key the device's text is no longer taken for its echo: the separator
// that is due goes in front of what it writes next, also on an unfinished line.
void ReceiveTest::separatorsWaitOnlyWhileTheUserTypes()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    linked.type(QStringLiteral("k"));
    QTRY_COMPARE(linked.deviceGot(), QByteArray("k"));
    QTest::qWait(1100); // past the echo's second
    linked.device.write("abc");
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("abc")));
    QTest::qWait(300); // a separator due again
    linked.device.write("def\r\n");
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("def\n")));
    QVERIFY2(linked.text().endsWith(QStringLiteral("abc") + separatorLineAt(linked.text())
                     + QStringLiteral("def\n")),
            qPrintable(linked.text()));
}

void ReceiveTest::answersTheDevicesQuestionsOnce_data()
{
    QTest::addColumn<bool>("echoes");
    QTest::newRow("a device that reads") << false;
    QTest::newRow("a device that echoes everything it gets") << true;
}

// The questions a VT100 answers are answered, each once, also when the device echoes the answers
// back; the others get nothing.
void ReceiveTest::answersTheDevicesQuestionsOnce()
{
    QFETCH(bool, echoes);
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    const QByteArray rows = QByteArray::number(console(linked.window)->rowsInView());
    const QByteArray expected = "\x1b[0n\x1b[" + rows + ";4R\x1b[?1;2c";
    linked.device.write("abc\x1b[5n\x1b[6n\x1b[c\x1b[>c\x1b[21t\x1b[5;1n\x05");
    QTRY_COMPARE(linked.deviceGot(), expected);
    if (echoes)
        linked.device.write(linked.deviceGot());
    QTest::qWait(300); // time for an answer that must not come
    linked.type(QStringLiteral("z"));
    QTRY_VERIFY(linked.deviceGot().endsWith('z'));
    QCOMPARE(linked.deviceGot(), expected + 'z');
}

// The row is the console's bottom one, and the column of a move as far right as it goes its
// width in characters, after the window was resized too.
void ReceiveTest::answersGoByTheConsolesSize()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    Console *view = console(linked.window);
    for (const QSize size : {QSize(550, 453), QSize(900, 700), QSize(600, 300)}) {
        linked.window.resize(size);
        QTRY_COMPARE(linked.window.size(), size);
        const QByteArray got = linked.deviceGot();
        linked.device.write("\r\n\x1b[999C\x1b[6n");
        const QByteArray answer = "\x1b[" + QByteArray::number(view->rowsInView()) + ';'
                + QByteArray::number(view->columns()) + 'R';
        QTRY_COMPARE(linked.deviceGot().mid(got.size()), answer);
        // What fits the view: as many characters of the font as the columns say, no more.
        const qreal widest = QFontMetricsF(view->font()).horizontalAdvance(QLatin1Char('W'));
        QVERIFY(view->columns() * widest <= view->viewport()->width());
        QVERIFY((view->columns() + 1) * widest + 8 > view->viewport()->width());
    }
}

// A device's answer going out is not the user typing: the device's next line after a quiet spell
// gets its separator, where a key would have had it wait for the device's echo.
void ReceiveTest::answersDoNotCountAsTyping()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    linked.device.write("ok\r\nprompt> \x1b[6n");
    QTRY_VERIFY(linked.deviceGot().endsWith('R'));
    QTest::qWait(400);
    linked.device.write("more\n");
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("more\n")));
    QVERIFY2(linked.text().contains(QRegularExpression(QStringLiteral("prompt> \\n_{25}"))),
            qPrintable(linked.text()));
}

VESK_TEST_MAIN(ReceiveTest)
#include "tst_receive.moc"
