#include "receivedtext.h"

#include <QtTest>

namespace {

const int maxLine = ReceivedText::maxLineLength;

// The text of a stream read in the given pieces.
QString textOf(const QList<QByteArray> &reads)
{
    ReceivedText received;
    QString text;
    for (const QByteArray &read : reads)
        text += received.take(read);
    return text;
}

QString oneByteAtATime(const QByteArray &stream)
{
    QList<QByteArray> reads;
    for (const char byte : stream)
        reads.append(QByteArray(1, byte));
    return textOf(reads);
}

QString escaped(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out;
}

// What is wrong with a text, said briefly also for long lines.
QString difference(const QString &got, const QString &expected)
{
    if (got.size() + expected.size() < 200)
        return QStringLiteral("\"%1\", expected \"%2\"").arg(escaped(got), escaped(expected));
    int at = 0;
    while (at < got.size() && at < expected.size() && got.at(at) == expected.at(at))
        ++at;
    return QStringLiteral("%1 characters, expected %2; they part at character %3")
            .arg(got.size())
            .arg(expected.size())
            .arg(at);
}

void addColumns()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("text");
}

} // namespace

// Each table holds a stream and the text it must give; every row is read in one piece, cut in two
// at every byte, and read one byte at a time, and must give that text each way.
class ReceivedTextTest : public QObject
{
    Q_OBJECT

private slots:
    void decodesUtf8_data();
    void decodesUtf8() { sameTextAtEveryCut(); }
    void replacesEachMalformedPartOnce_data();
    void replacesEachMalformedPartOnce() { sameTextAtEveryCut(); }
    void dropsCarriageReturnsAndZeroBytes_data();
    void dropsCarriageReturnsAndZeroBytes() { sameTextAtEveryCut(); }
    void dropsAByteOrderMarkOnlyAtTheStart_data();
    void dropsAByteOrderMarkOnlyAtTheStart() { sameTextAtEveryCut(); }
    void continuesLongLines_data();
    void continuesLongLines() { sameTextAtEveryCut(); }

    void aNewStreamStartsAfresh();
    void aClearedConsoleStartsTheLineCountAgain();

private:
    void sameTextAtEveryCut();
};

void ReceivedTextTest::sameTextAtEveryCut()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, text);

    const QString inOneRead = textOf({stream});
    QVERIFY2(inOneRead == text,
            qPrintable(QStringLiteral("in one read: ") + difference(inOneRead, text)));
    for (int cut = 1; cut < stream.size(); ++cut) {
        const QString got = textOf({stream.left(cut), stream.mid(cut)});
        if (got != text)
            QFAIL(qPrintable(
                    QStringLiteral("cut after byte %1: %2").arg(cut).arg(difference(got, text))));
    }
    const QString byByte = oneByteAtATime(stream);
    QVERIFY2(byByte == text,
            qPrintable(QStringLiteral("one byte at a time: ") + difference(byByte, text)));
}

void ReceivedTextTest::decodesUtf8_data()
{
    addColumns();
    QTest::newRow("ascii") << QByteArray("plain text\n") << QStringLiteral("plain text\n");
    QTest::newRow("two-byte") << QByteArray("caf\xC3\xA9") << QStringLiteral("caf\u00E9");
    QTest::newRow("three-byte") << QByteArray("\xE2\x82\xAC"
                                              "5")
                                << QStringLiteral("\u20AC"
                                                  "5");
    QTest::newRow("four-byte, a surrogate pair")
            << QByteArray("<\xF0\x9F\x98\x80>") << QStringLiteral("<\U0001F600>");
    QTest::newRow("all lengths in a row") << QByteArray("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z")
                                          << QStringLiteral("a\u00E9\u20AC\U0001F600z");
    // The edges of the ranges each lead byte allows.
    QTest::newRow("U+0080 and U+07FF")
            << QByteArray("\xC2\x80\xDF\xBF") << QStringLiteral("\u0080\u07FF");
    QTest::newRow("U+0800 and U+FFFF")
            << QByteArray("\xE0\xA0\x80\xEF\xBF\xBF") << QStringLiteral("\u0800\uFFFF");
    QTest::newRow("U+D7FF and U+E000, either side of the surrogates")
            << QByteArray("\xED\x9F\xBF\xEE\x80\x80") << QStringLiteral("\uD7FF\uE000");
    QTest::newRow("U+10000 and U+10FFFF") << QByteArray("\xF0\x90\x80\x80\xF4\x8F\xBF\xBF")
                                          << QStringLiteral("\U00010000\U0010FFFF");
    QTest::newRow("paragraph separator and frame marks pass") << QByteArray(
            "a\xE2\x80\xA9"
            "b\xEF\xB7\x90"
            "c\xEF\xB7\x91") << QStringLiteral("a\u2029b\uFDD0c\uFDD1");
    QTest::newRow("a replacement character sent as such")
            << QByteArray("\xEF\xBF\xBD") << QStringLiteral("\uFFFD");
}

void ReceivedTextTest::replacesEachMalformedPartOnce_data()
{
    // One U+FFFD for each maximal ill-formed part: a lead byte with the continuation bytes that
    // were still possible, or a single byte that cannot start a character.
    addColumns();
    QTest::newRow("lone continuation byte") << QByteArray("a\x80z") << QStringLiteral("a\uFFFDz");
    QTest::newRow("two lone continuation bytes")
            << QByteArray("a\x80\xBFz") << QStringLiteral("a\uFFFD\uFFFDz");
    QTest::newRow("overlong two-byte, C0")
            << QByteArray("a\xC0\xAFz") << QStringLiteral("a\uFFFD\uFFFDz");
    QTest::newRow("overlong two-byte, C1")
            << QByteArray("a\xC1\xBFz") << QStringLiteral("a\uFFFD\uFFFDz");
    QTest::newRow("overlong three-byte")
            << QByteArray("a\xE0\x80\xAFz") << QStringLiteral("a\uFFFD\uFFFD\uFFFDz");
    QTest::newRow("overlong four-byte")
            << QByteArray("a\xF0\x80\x80\xAFz") << QStringLiteral("a\uFFFD\uFFFD\uFFFD\uFFFDz");
    QTest::newRow("first surrogate, ED A0 80")
            << QByteArray("a\xED\xA0\x80z") << QStringLiteral("a\uFFFD\uFFFD\uFFFDz");
    QTest::newRow("last surrogate, ED BF BF")
            << QByteArray("a\xED\xBF\xBFz") << QStringLiteral("a\uFFFD\uFFFD\uFFFDz");
    QTest::newRow("encoded surrogate pair")
            << QByteArray("\xED\xA0\xBD\xED\xB8\x80") << QStringLiteral("\uFFFD").repeated(6);
    QTest::newRow("past U+10FFFF, F4 90")
            << QByteArray("a\xF4\x90\x80\x80z") << QStringLiteral("a\uFFFD\uFFFD\uFFFD\uFFFDz");
    QTest::newRow("F5, never a lead byte")
            << QByteArray("a\xF5\x80\x80\x80z") << QStringLiteral("a\uFFFD\uFFFD\uFFFD\uFFFDz");
    QTest::newRow("F8 to FF") << QByteArray("\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF")
                              << QStringLiteral("\uFFFD").repeated(8);
    QTest::newRow("truncated two-byte, then ascii")
            << QByteArray("a\xC3z") << QStringLiteral("a\uFFFDz");
    QTest::newRow("truncated three-byte, then ascii")
            << QByteArray("a\xE2\x82z") << QStringLiteral("a\uFFFDz");
    QTest::newRow("truncated four-byte, then ascii")
            << QByteArray("a\xF0\x9F\x98z") << QStringLiteral("a\uFFFDz");
    QTest::newRow("truncated, then a whole character")
            << QByteArray("a\xE2\x82\xE2\x82\xAC") << QStringLiteral("a\uFFFD\u20AC");
    QTest::newRow("truncated four-byte, then a whole one")
            << QByteArray("\xF0\x9F\x98\xF0\x9F\x98\x80") << QStringLiteral("\uFFFD\U0001F600");
    QTest::newRow("truncated, then another truncated")
            << QByteArray("\xC3\xE2\x82\xF0z") << QStringLiteral("\uFFFD\uFFFD\uFFFDz");
    QTest::newRow("truncated at the end waits for the rest")
            << QByteArray("a\xF0\x9F\x98") << QStringLiteral("a");
    QTest::newRow("the Unicode standard's example")
            << QByteArray("\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64")
            << QStringLiteral("a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd");
}

void ReceivedTextTest::dropsCarriageReturnsAndZeroBytes_data()
{
    addColumns();
    QTest::newRow("cr lf") << QByteArray("ab\r\ncd\r\n") << QStringLiteral("ab\ncd\n");
    QTest::newRow("lone cr") << QByteArray("ab\rcd") << QStringLiteral("abcd");
    QTest::newRow("zero bytes") << QByteArray("\0a\0\0b\0", 6) << QStringLiteral("ab");
    QTest::newRow("only zero bytes and crs") << QByteArray("\0\r\0\r", 4) << QString();
    QTest::newRow("cr inside a character breaks it")
            << QByteArray("\xE2\r\x82\xAC") << QStringLiteral("\uFFFD\uFFFD\uFFFD");
    QTest::newRow("zero byte inside a character breaks it")
            << QByteArray("\xC3\0\xA9", 3) << QStringLiteral("\uFFFD\uFFFD");
}

void ReceivedTextTest::dropsAByteOrderMarkOnlyAtTheStart_data()
{
    addColumns();
    QTest::newRow("at the start") << QByteArray("\xEF\xBB\xBFhi") << QStringLiteral("hi");
    QTest::newRow("alone") << QByteArray("\xEF\xBB\xBF") << QString();
    QTest::newRow("twice at the start, the second kept")
            << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF") << QStringLiteral("\uFEFF");
    QTest::newRow("later") << QByteArray("a\xEF\xBB\xBF"
                                         "b")
                           << QStringLiteral("a\uFEFFb");
    // A dropped byte is still the stream's first, so a mark after it is not at the start.
    QTest::newRow("after a zero byte")
            << QByteArray("\0\xEF\xBB\xBF", 4) << QStringLiteral("\uFEFF");
    QTest::newRow("after a cr") << QByteArray("\r\xEF\xBB\xBF") << QStringLiteral("\uFEFF");
    QTest::newRow("after a malformed byte")
            << QByteArray("\xFF\xEF\xBB\xBF") << QStringLiteral("\uFFFD\uFEFF");
    QTest::newRow("after a truncated character")
            << QByteArray("\xE2\xEF\xBB\xBF") << QStringLiteral("\uFFFD\uFEFF");
    QTest::newRow("truncated mark at the start") << QByteArray("\xEF\xBB"
                                                               "a")
                                                 << QStringLiteral("\uFFFDa");
}

void ReceivedTextTest::continuesLongLines_data()
{
    addColumns();
    const QByteArray x(maxLine, 'x');
    const QString xs(maxLine, QLatin1Char('x'));
    const QString emoji = QStringLiteral("\U0001F600");
    QTest::newRow("a full line stays whole") << x + "\n" << xs + "\n";
    QTest::newRow("one character more is continued") << x + "y" << xs + "\ny";
    QTest::newRow("continued again after as many again") << x + x + "y" << xs + "\n" + xs + "\ny";
    QTest::newRow("a line feed starts the count again") << QByteArray(maxLine - 1, 'x') + "\n"
                    + x << QString(maxLine - 1, QLatin1Char('x')) + "\n" + xs;
    QTest::newRow("a paragraph separator starts the count again")
            << x + "\xE2\x80\xA9" + x << xs + QChar(QChar::ParagraphSeparator) + xs;
    QTest::newRow("a frame mark starts the count again")
            << x + "\xEF\xB7\x91" + x << xs + QChar(0xFDD1) + xs;
    QTest::newRow("dropped bytes do not count")
            << QByteArray(100, '\r') + x + QByteArray(100, '\0') << xs;
    QTest::newRow("characters count in UTF-16 units")
            << QByteArray("\xF0\x9F\x98\x80").repeated(maxLine / 2) + "y"
            << emoji.repeated(maxLine / 2) + "\ny";
    // The break never splits a surrogate pair: it comes after the pair, one unit late.
    QTest::newRow("a surrogate pair across the limit stays whole")
            << QByteArray(maxLine - 1, 'x') + "\xF0\x9F\x98\x80" + "y"
            << QString(maxLine - 1, QLatin1Char('x')) + emoji + "\ny";
    QTest::newRow("a surrogate pair just past the limit is continued")
            << x + "\xF0\x9F\x98\x80" << xs + "\n" + emoji;
    QTest::newRow("a malformed part counts as its replacement")
            << QByteArray(maxLine - 1, 'x') + "\xFF" + "y"
            << QString(maxLine - 1, QLatin1Char('x')) + QChar(QChar::ReplacementCharacter) + "\ny";
}

void ReceivedTextTest::aNewStreamStartsAfresh()
{
    ReceivedText received;
    QCOMPARE(received.take("\xEF\xBB\xBF"
                           "a\xE2\x82"),
            QStringLiteral("a"));
    received.restartStream();
    // The half character is gone, and the new stream's mark is dropped like the first.
    QCOMPARE(received.take("\xAC\xEF\xBB\xBF"), QStringLiteral("\uFFFD\uFEFF"));
    received.restartStream();
    QCOMPARE(received.take("\xEF\xBB\xBF"
                           "b"),
            QStringLiteral("b"));
    received.restartStream();
    QCOMPARE(received.take("\xEF\xBB"), QString());
    QCOMPARE(received.take("\xBF"
                           "c"),
            QStringLiteral("c"));
}

void ReceivedTextTest::aClearedConsoleStartsTheLineCountAgain()
{
    const QByteArray half(maxLine / 2 + 1, 'x');
    const QString halfText = QString::fromLatin1(half);
    ReceivedText received;
    QCOMPARE(received.take(half), halfText);
    received.startNewLine();
    QCOMPARE(received.take(half), halfText);
    QCOMPARE(received.take(half), QString(maxLine / 2 - 1, QLatin1Char('x')) + "\nxx");

    // A character cut by the clearing still arrives whole, and counts in the new line.
    received.startNewLine();
    QCOMPARE(received.take(QByteArray(maxLine - 1, 'y') + "\xF0\x9F"),
            QString(maxLine - 1, QLatin1Char('y')));
    received.startNewLine();
    QCOMPARE(received.take("\x98\x80"), QStringLiteral("\U0001F600"));
    QCOMPARE(received.take(QByteArray(maxLine - 2, 'z') + "!"),
            QString(maxLine - 2, QLatin1Char('z')) + "\n!");
}

QTEST_APPLESS_MAIN(ReceivedTextTest)
#include "tst_receivedtext.moc"
