/*
 * Feeds device bytes to ReceivedText and compares the text, the separators and the answers it
 * gives with the tables below. For the tables of plain streams, what comes back from each read is
 * applied to a StyledText that plays the console, since a later read can rewrite what an earlier
 * one put there. The result is written out as one string with its changes of style in braces, so
 * text and colours are compared together. The tests of separators and links keep one ReceivedText
 * through several calls, because the state it carries between them is what they check.
 */
#include "consolemodel.h"
#include "text/receivedtext.h"

#include <QtTest>

namespace {

// Some rows fill a line with maxLine / 2 characters of two UTF-16 units and expect the next
// character to be continued, so the limit has to be even. With an odd one a unit would stay free
// and that next character would still fit.
const int maxLine = ReceivedText::maxLineLength;

// Zero stands for no colour set and leaves the part out, so a set black has to be stored as
// something other than zero: ESC[30m is expected as {fg 000000}. A plain style has no parts and
// gives an empty string, which is where the {} in the expected texts comes from.
QString described(const TextStyle &style)
{
    QStringList parts;
    // The mask keeps the low 24 bits, so whatever a set colour carries above them stays out of the
    // text. The padding brings back leading zeros: 0x010203 is 10203 in hex and comes out as
    // 010203.
    const auto colour = [](quint32 c) {
        return QString::number(c & 0xFFFFFF, 16).rightJustified(6, QLatin1Char('0')).toUpper();
    };
    if (style.foreground != 0)
        parts << QStringLiteral("fg ") + colour(style.foreground);
    if (style.background != 0)
        parts << QStringLiteral("bg ") + colour(style.background);
    if (style.underline)
        parts << QStringLiteral("u");
    if (style.inverse)
        parts << QStringLiteral("inv");
    return parts.join(QLatin1Char(' '));
}

// The text with each change of style written into it in braces: "{fg AA0000}red{}plain".
QString described(const StyledText &styled)
{
    QString out;
    // Starts out plain, so unstyled text at the front gets no braces.
    TextStyle last;
    styled.forEachStretch([&](QStringView piece, const TextStyle &style) {
        // Neighbouring stretches of one style read as one, as nothing is written between them. A
        // style set after the last character has no text to show in and leaves no trace, so a
        // stream may end in a reset without a closing {}.
        if (style != last)
            out += QLatin1Char('{') + described(style) + QLatin1Char('}');
        last = style;
        out += piece;
    });
    return out;
}

// The text of a stream read in the given pieces, its styles written into it, in a console of 80
// columns.
QString textOf(const QList<QByteArray> &reads)
{
    // A fresh decoder and console for each call, so nothing carries over from one cut of a row to
    // the next. The screen is set before the first read because moves to the right stop at its
    // width.
    ReceivedText received;
    received.setScreen(24, 80);
    StyledText console;
    // What take returns is a change to the console, not just more text: when one read has shown
    // "=> pring", a next read of backspace, space, backspace and t has to turn the g into a t.
    // Appending the results would leave the g standing.
    for (const QByteArray &read : reads)
        applyToConsole(console, received.take(read));
    return described(console);
}

// Gives the text of this one take, without its styles and without applying it to a console, so it
// suits reads that leave earlier text alone. The caller's ReceivedText keeps its state from call
// to call.
QString textIn(ReceivedText &received, const QByteArray &bytes)
{
    return received.take(bytes).text;
}

// A run that stops at every boundary inside a character or a sequence, so the held part has to
// survive several reads in a row. A cut in two tests one such boundary at a time.
QString oneByteAtATime(const QByteArray &stream)
{
    QList<QByteArray> reads;
    // Built from a count and a byte, so a zero byte too makes a read of length one.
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
    // Both texts go into a single arg call, which fills its markers in one pass. With two calls in
    // a row, a percent sign and a digit in the first text would be taken for a marker by the
    // second.
    if (got.size() + expected.size() < 200)
        return QStringLiteral("\"%1\", expected \"%2\"").arg(escaped(got), escaped(expected));
    // Stops at the first unit that differs, or at the shorter text's length if it is the start of
    // the longer one: 300 characters that lack the last two of an expected 302 part at character
    // 300.
    int at = 0;
    while (at < got.size() && at < expected.size() && got.at(at) == expected.at(at))
        ++at;
    return QStringLiteral("%1 characters, expected %2; they part at character %3")
            .arg(got.size())
            .arg(expected.size())
            .arg(at);
}

// Has to be called before a table's first row, since the values of a row are matched to the
// columns declared by then. The names are the ones sameTextAtEveryCut fetches.
void addColumns()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("text");
}

} // namespace

// Each table holds a stream and the text it must give, with the changes of style in braces; every
// row is read in one piece, cut in two at every byte, and read one byte at a time, and must give
// that text each way.
class ReceivedTextTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test takes a slot ending in _data as the table of the slot with the same name and runs
    // that slot once for each row. Slots that just call sameTextAtEveryCut differ in nothing but
    // their table, so a new case is a new row and needs no code.
    void decodesUtf8_data();
    void decodesUtf8() { sameTextAtEveryCut(); }
    void replacesEachMalformedPartOnce_data();
    void replacesEachMalformedPartOnce() { sameTextAtEveryCut(); }
    void dropsZeroBytes_data();
    void dropsZeroBytes() { sameTextAtEveryCut(); }
    void returnsToTheLineStart_data();
    void returnsToTheLineStart() { sameTextAtEveryCut(); }
    void dropsAByteOrderMarkOnlyAtTheStart_data();
    void dropsAByteOrderMarkOnlyAtTheStart() { sameTextAtEveryCut(); }
    void continuesLongLines_data();
    void continuesLongLines() { sameTextAtEveryCut(); }
    void colours_data();
    void colours() { sameTextAtEveryCut(); }
    void hidesOtherSequences_data();
    void hidesOtherSequences() { sameTextAtEveryCut(); }
    void keepsControlCharactersInsideSequences_data();
    void keepsControlCharactersInsideSequences() { sameTextAtEveryCut(); }
    void showsMalformedSequencesAsText_data();
    void showsMalformedSequencesAsText() { sameTextAtEveryCut(); }
    void editsTheLineAsATerminal_data();
    void editsTheLineAsATerminal() { sameTextAtEveryCut(); }

    // The tests from here on, but for the last pair, have bodies of their own: they look at
    // separators, answers or the state between calls, which a single expected console text cannot
    // show.
    void aQuestionBelowASeparatorCountsTheWholeLine_data();
    void aQuestionBelowASeparatorCountsTheWholeLine();
    void placesSeparators_data();
    void placesSeparators();
    void separatorsAtTheStartOfALink_data();
    void separatorsAtTheStartOfALink();

    void aNewStreamStartsAfresh();
    void aNewStreamStartsPlain();
    void theEndOfAStreamShowsAnUnfinishedSequence_data();
    void theEndOfAStreamShowsAnUnfinishedSequence();
    void aClearedConsoleStartsTheLineCountAgain();
    void answersTheDevicesQuestions_data();
    void answersTheDevicesQuestions();
    void cursorMovesStopAtTheConsolesWidth_data();
    void cursorMovesStopAtTheConsolesWidth() { sameTextAtEveryCut(); }

private:
    // Not a slot, so Qt Test does not run it as a test by itself; it fetches from the current row
    // of the slot that calls it. A failed check returns from here, and as the calling slots do
    // nothing afterwards, the test ends with it.
    void sameTextAtEveryCut();
};

// A stream of n bytes is decoded n + 1 times: once whole, at n - 1 cuts, and byte by byte. The
// work grows with the square of the length, which is felt in the rows longer than maxLine.
void ReceivedTextTest::sameTextAtEveryCut()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, text);

    // Checked first, so a wrong rule or a wrong expectation fails here, and a failure further down
    // points at what is carried from one read to the next.
    const QString inOneRead = textOf({stream});
    QVERIFY2(inOneRead == text,
            qPrintable(QStringLiteral("in one read: ") + difference(inOneRead, text)));
    // Runs from 1 to size - 1, so neither part is empty: abc is cut as a and bc, then as ab and c.
    for (int cut = 1; cut < stream.size(); ++cut) {
        const QString got = textOf({stream.left(cut), stream.mid(cut)});
        // The message, with its search for the place where the texts part, is built only for a cut
        // that fails.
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
    // The 5 stands in a literal of its own because a hex escape takes in every hex digit after it:
    // written together, \xAC5 would be one escape. The same split is needed before letters from a
    // to f in the rows below.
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
    // After E0 the second byte starts at A0, as anything lower would spell a value that fits in
    // two bytes: E0 A0 80 is 0x20 << 6, or 0x800.
    QTest::newRow("U+0800 and U+FFFF")
            << QByteArray("\xE0\xA0\x80\xEF\xBF\xBF") << QStringLiteral("\u0800\uFFFF");
    // After ED the second byte ends at 9F, which gives U+D7FF with BF behind it; ED A0 would
    // already begin the surrogates.
    QTest::newRow("U+D7FF and U+E000, either side of the surrogates")
            << QByteArray("\xED\x9F\xBF\xEE\x80\x80") << QStringLiteral("\uD7FF\uE000");
    // After F0 the second byte starts at 90 and after F4 it ends at 8F: F0 90 80 80 is 0x10 << 12,
    // or 0x10000, and F4 8F BF BF is the last code point there is.
    QTest::newRow("U+10000 and U+10FFFF") << QByteArray("\xF0\x90\x80\x80\xF4\x8F\xBF\xBF")
                                          << QStringLiteral("\U00010000\U0010FFFF");
    // A text layout breaks its line at either, so they end the device's line. Noncharacters that
    // text documents take for frame marks are shown as they are.
    QTest::newRow("a paragraph separator ends the line, a noncharacter shows") << QByteArray(
            "a\xE2\x80\xA9"
            "b\xEF\xB7\x90"
            "c\xEF\xB7\x91") << QStringLiteral("a\nb\uFDD0c\uFDD1");
    QTest::newRow("a line separator ends the line")
            << QByteArray("one\xE2\x80\xA8two") << QStringLiteral("one\ntwo");
    // Looks the same as the mark for a malformed part, so the console's text cannot tell the two
    // apart.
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
    // E0 allows only A0 to BF next, so 80 does not belong to it: E0 is a part by itself, and 80
    // and AF are lone continuation bytes. That makes three marks, where taking the length from the
    // lead byte alone would make one.
    QTest::newRow("overlong three-byte")
            << QByteArray("a\xE0\x80\xAFz") << QStringLiteral("a\uFFFD\uFFFD\uFFFDz");
    QTest::newRow("overlong four-byte")
            << QByteArray("a\xF0\x80\x80\xAFz") << QStringLiteral("a\uFFFD\uFFFD\uFFFD\uFFFDz");
    QTest::newRow("first surrogate, ED A0 80")
            << QByteArray("a\xED\xA0\x80z") << QStringLiteral("a\uFFFD\uFFFD\uFFFDz");
    QTest::newRow("last surrogate, ED BF BF")
            << QByteArray("a\xED\xBF\xBFz") << QStringLiteral("a\uFFFD\uFFFD\uFFFDz");
    // ED allows only 80 to 9F next, so each half breaks off after its first byte and six bytes
    // give six marks. The halves are not joined into the character they would make in UTF-16.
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
    // 82 is possible after E2, so the two bytes are one part and give one mark; the z that ends
    // the part is kept. In the overlong rows the second byte is not possible and so counts by
    // itself.
    QTest::newRow("truncated three-byte, then ascii")
            << QByteArray("a\xE2\x82z") << QStringLiteral("a\uFFFDz");
    QTest::newRow("truncated four-byte, then ascii")
            << QByteArray("a\xF0\x9F\x98z") << QStringLiteral("a\uFFFDz");
    QTest::newRow("truncated, then a whole character")
            << QByteArray("a\xE2\x82\xE2\x82\xAC") << QStringLiteral("a\uFFFD\u20AC");
    QTest::newRow("truncated four-byte, then a whole one")
            << QByteArray("\xF0\x9F\x98\xF0\x9F\x98\x80") << QStringLiteral("\uFFFD\U0001F600");
    // The parts are C3, then E2 82, then F0. A byte that cannot continue the part before it is
    // looked at again as the start of a new one, so none is swallowed.
    QTest::newRow("truncated, then another truncated")
            << QByteArray("\xC3\xE2\x82\xF0z") << QStringLiteral("\uFFFD\uFFFD\uFFFDz");
    // No mark appears yet, because a further 80 would still make this U+1F600. If the stream ends
    // here instead, finishStream drops the rest without a mark.
    QTest::newRow("truncated at the end waits for the rest")
            << QByteArray("a\xF0\x9F\x98") << QStringLiteral("a");
    // Splits into 61, F1 80 80, E1 80, C2, 62, 80, 63, 80, BF and 64: three broken-off starts
    // before the b, then lone bytes with a mark each.
    QTest::newRow("the Unicode standard's example")
            << QByteArray("\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64")
            << QStringLiteral("a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd");
}

void ReceivedTextTest::dropsZeroBytes_data()
{
    addColumns();
    // The length is given because a byte array made from a bare literal ends at its first zero
    // byte; this one would be empty.
    QTest::newRow("zero bytes") << QByteArray("\0a\0\0b\0", 6) << QStringLiteral("ab");
    QTest::newRow("only zero bytes") << QByteArray("\0\0\0", 3) << QString();
    // The zero byte leaves no text but still breaks the character: C3 gives one mark and A9, now
    // alone, another. Taking zero bytes out before decoding would join the two into U+00E9.
    QTest::newRow("zero byte inside a character breaks it")
            << QByteArray("\xC3\0\xA9", 3) << QStringLiteral("\uFFFD\uFFFD");
    // Three marks are made and two remain. The return breaks off E2 and goes to the line's start,
    // so the mark for 82 covers the first one, and the mark for AC comes after it. The ok line has
    // to come first, or the return would end the line.
    QTest::newRow("so does a carriage return")
            << QByteArray("ok\r\n\xE2\r\x82\xAC") << QStringLiteral("ok\n\uFFFD\uFFFD");
}

// A carriage return goes back to the start of the line being written, where what comes next is
// written over what is there, as in a terminal; until a link's first line feed it ends the line
// instead, for devices that end their lines with it alone. The streams but the last few begin
// with a line that ends in CR LF, as a device's first line does.
void ReceivedTextTest::returnsToTheLineStart_data()
{
    addColumns();
    const QByteArray x(maxLine, 'x');
    const QString xs(maxLine, QLatin1Char('x'));
    // Counts from 0 to 999, so no text is shorter than the one it covers, and the last stands
    // there without leftovers. The return behind it moves the insertion point and takes nothing
    // away.
    QByteArray thousand("ok\r\n");
    for (int i = 0; i < 1000; ++i)
        thousand += QByteArray::number(i) + "% done\r";
    // The CR after ok ends the line, and the line feed right behind it adds no second break but
    // still counts as the link's first. The return after abc therefore goes back, and X covers the
    // a alone.
    QTest::newRow("written over, nothing erased")
            << QByteArray("ok\r\nabc\rX\n") << QStringLiteral("ok\nXbc\n");
    QTest::newRow("CR LF ends the line once, as it reads")
            << QByteArray("ok\r\nabc\r\n") << QStringLiteral("ok\nabc\n");
    QTest::newRow("CR CR LF too") << QByteArray("ok\r\nabc\r\r\n") << QStringLiteral("ok\nabc\n");
    QTest::newRow("a progress line shows its last state")
            << QByteArray("ok\r\np 10%\rp 20%\rp 30%\n") << QStringLiteral("ok\np 30%\n");
    QTest::newRow("a thousand rewrites are one line")
            << thousand << QStringLiteral("ok\n999% done");
    QTest::newRow("then erased to the end")
            << QByteArray("ok\r\nabcdef\r\x1b[Kxy\n") << QStringLiteral("ok\nxy\n");
    QTest::newRow("a shell's line drawn again, shorter")
            << QByteArray("ok\r\n$ ls -l\r$ ls\x1b[K") << QStringLiteral("ok\n$ ls");
    // The move puts the insertion point five columns past the b, but the blanks in between are due
    // only when a character arrives there. The return comes first, so none are written.
    QTest::newRow("the padding past the end goes")
            << QByteArray("ok\r\nab\x1b[5C\rX\n") << QStringLiteral("ok\nXb\n");
    // The y did not fit and began a continuation line, and that is the line the return goes back
    // in: Q covers the y, and the maxLine characters above stay as they are.
    QTest::newRow("at the continuation, to the continued part's start")
            << QByteArray("ok\r\n") + x + "yz\rQ" << QStringLiteral("ok\n") + xs + "\nQz";
    // A full line is not continued until a further character comes. Here the return comes before
    // it, so Q lands on the first x and the length stays at maxLine.
    QTest::newRow("a line of the longest length is written over, not continued")
            << QByteArray("ok\r\n") + x + "\rQ\n"
            << QStringLiteral("ok\nQ") + xs.mid(1) + QStringLiteral("\n");
    // Return and move give the same place in either order: from column 0 a step back stays there,
    // and from column 2 a step back and a return also end at 0. So c covers the a.
    QTest::newRow("inside a sequence, where the sequence ends")
            << QByteArray("ok\r\nab\x1b[\r1Dc\n") << QStringLiteral("ok\ncb\n");
    QTest::newRow("before the first line feed, it ends the line")
            << QByteArray("one\rtwo\rthree\r") << QStringLiteral("one\ntwo\nthree\n");
    // The first CR ends the line and its line feed is passed over; at the second pair the CR
    // already means a return, and the line feed ends the line. Both pairs look alike in the text.
    QTest::newRow("and a line feed right after it ends nothing more")
            << QByteArray("one\r\ntwo\r\n") << QStringLiteral("one\ntwo\n");
    QTest::newRow("and a bell or a delete between them changes nothing")
            << QByteArray("one\r\x07\ntwo\r\x7F\n") << QStringLiteral("one\ntwo\n");
    // The CR after one ends its line, the two line feeds end two and an empty line, and from then
    // on a CR is a return, so X covers the t of three.
    QTest::newRow("a line feed later still ends its line")
            << QByteArray("one\rtwo\n\nthree\rX") << QStringLiteral("one\ntwo\n\nXhree");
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
    QTest::newRow("after a cr") << QByteArray("\r\xEF\xBB\xBF") << QStringLiteral("\n\uFEFF");
    QTest::newRow("after a malformed byte")
            << QByteArray("\xFF\xEF\xBB\xBF") << QStringLiteral("\uFFFD\uFEFF");
    QTest::newRow("after a truncated character")
            << QByteArray("\xE2\xEF\xBB\xBF") << QStringLiteral("\uFFFD\uFEFF");
    // EF BB is held as the start of a mark until the a shows that it is none; the two bytes then
    // make one malformed part.
    QTest::newRow("truncated mark at the start") << QByteArray("\xEF\xBB"
                                                               "a")
                                                 << QStringLiteral("\uFFFDa");
}

// A line is continued when a character arrives and finds it full, not at the moment it fills up.
// These rows sit right at that edge, with one unit more or less than maxLine.
void ReceivedTextTest::continuesLongLines_data()
{
    addColumns();
    const QByteArray x(maxLine, 'x');
    const QString xs(maxLine, QLatin1Char('x'));
    const QString emoji = QStringLiteral("\U0001F600");
    // A break written as soon as the line was full would leave an empty line here, in front of the
    // device's own line feed.
    QTest::newRow("a full line stays whole") << x + "\n" << xs + "\n";
    QTest::newRow("one character more is continued") << x + "y" << xs + "\ny";
    QTest::newRow("continued again after as many again") << x + x + "y" << xs + "\n" + xs + "\ny";
    QTest::newRow("a line feed starts the count again") << QByteArray(maxLine - 1, 'x') + "\n"
                    + x << QString(maxLine - 1, QLatin1Char('x')) + "\n" + xs;
    QTest::newRow("a paragraph separator starts the count again")
            << x + "\xE2\x80\xA9" + x << xs + "\n" + xs;
    QTest::newRow("a line separator starts the count again")
            << x + "\xE2\x80\xA8" + x << xs + "\n" + xs;
    QTest::newRow("dropped bytes do not count")
            << QByteArray(100, '\0') + x + QByteArray(100, '\0') << xs;
    // Each emoji takes two units, so maxLine / 2 of them fill the line, and the y goes below.
    QTest::newRow("characters count in UTF-16 units")
            << QByteArray("\xF0\x9F\x98\x80").repeated(maxLine / 2) + "y"
            << emoji.repeated(maxLine / 2) + "\ny";
    // The break never splits a surrogate pair: it comes after the pair, one unit late.
    QTest::newRow("a surrogate pair across the limit stays whole")
            << QByteArray(maxLine - 1, 'x') + "\xF0\x9F\x98\x80" + "y"
            << QString(maxLine - 1, QLatin1Char('x')) + emoji + "\ny";
    QTest::newRow("a surrogate pair just past the limit is continued")
            << x + "\xF0\x9F\x98\x80" << xs + "\n" + emoji;
    // The added break takes the style of the character that caused it, so the change to green
    // stands in front of the break and not behind it.
    QTest::newRow("a colour that changes where the line is continued")
            << "\x1b[31m" + x + "\x1b[32my"
            << QStringLiteral("{fg AA0000}") + xs + QStringLiteral("{fg 00AA00}\ny");
    // The x's and the red y make exactly maxLine, so z is the first character too many. If the
    // colour's bytes counted, the break would already come before the y.
    QTest::newRow("escape sequences do not count")
            << QByteArray(maxLine - 1, 'x') + "\x1b[31my\x1b[0m" + "\x1b]0;title\x07z"
            << QString(maxLine - 1, QLatin1Char('x')) + QStringLiteral("{fg AA0000}y{}\nz");
    QTest::newRow("a malformed part counts as its replacement")
            << QByteArray(maxLine - 1, 'x') + "\xFF" + "y"
            << QString(maxLine - 1, QLatin1Char('x')) + QChar(QChar::ReplacementCharacter) + "\ny";
}

void ReceivedTextTest::colours_data()
{
    addColumns();
    QTest::newRow("a coloured log line") << QByteArray("\x1b[0;32mI (123) app: hi\x1b[0m\r\n")
                                         << QStringLiteral("{fg 00AA00}I (123) app: hi{}\n");
    QTest::newRow("the eight colours") << QByteArray("\x1b[30ma\x1b[31mb\x1b[32mc\x1b[33md"
                                                     "\x1b[34me\x1b[35mf\x1b[36mg\x1b[37mh")
                                       << QStringLiteral("{fg 000000}a{fg AA0000}b{fg 00AA00}c"
                                                         "{fg AA5500}d{fg 0000AA}e{fg AA00AA}f"
                                                         "{fg 00AAAA}g{fg AAAAAA}h");
    QTest::newRow("bright colours") << QByteArray("\x1b[90ma\x1b[97mb\x1b[91mc")
                                    << QStringLiteral("{fg 555555}a{fg FFFFFF}b{fg FF5555}c");
    QTest::newRow("backgrounds, and the defaults back")
            << QByteArray("\x1b[91;44mX\x1b[39mY\x1b[103mZ\x1b[49mW")
            << QStringLiteral("{fg FF5555 bg 0000AA}X{bg 0000AA}Y{bg FFFF55}Z{}W");
    // An empty parameter counts as 0, alone or in a list. The yellow set after B is reset before C
    // arrives, so B and C stand in one plain stretch.
    QTest::newRow("empty parameters reset")
            << QByteArray("\x1b[31mA\x1b[mB\x1b[33m\x1b[;mC") << QStringLiteral("{fg AA0000}A{}BC");
    // Parameters act from left to right: the 0 takes back the underline and the red, and the 32
    // after it remains.
    QTest::newRow("a reset among the parameters")
            << QByteArray("\x1b[4;31;0;32mX") << QStringLiteral("{fg 00AA00}X");
    // Index 9 is bright red, the same as ESC[91m. 196 is 16 + 5 * 36, full red in the cube, and 21
    // is 16 + 5, full blue. Greys start at 232 with 8 and rise by 10, so 255 is 8 + 23 * 10 = 238,
    // or EE.
    QTest::newRow("256 colours: basic, cube and grey")
            << QByteArray("\x1b[38;5;9ma\x1b[38;5;196mb\x1b[48;5;21mc\x1b[38;5;232;48;5;255md")
            << QStringLiteral("{fg FF5555}a{fg FF0000}b{fg FF0000 bg 0000FF}c"
                              "{fg 080808 bg EEEEEE}d");
    QTest::newRow("true colour") << QByteArray("\x1b[38;2;1;2;3;48;2;250;128;0mX")
                                 << QStringLiteral("{fg 010203 bg FA8000}X");
    // The first form has an empty place between the 2 and the red value, the last has none, and
    // both have to be read. Index 46 is 16 + 5 * 6, full green.
    QTest::newRow("colon forms") << QByteArray("\x1b[38:2::1:2:3mX\x1b[38:5:46mY\x1b[48:2:4:5:6mZ")
                                 << QStringLiteral(
                                            "{fg 010203}X{fg 00FF00}Y{fg 00FF00 bg 040506}Z");
    // A bad colour still uses up its parameters: if the zeros in 38;2;0;0;300 were read by
    // themselves, they would reset the red that has to last through Z.
    QTest::newRow("colours out of range change nothing")
            << QByteArray("\x1b[31m\x1b[38;5;256mX\x1b[38;2;0;0;300mY\x1b[38;5mZ")
            << QStringLiteral("{fg AA0000}XYZ");
    QTest::newRow("what follows a colour's parameters still counts")
            << QByteArray("\x1b[38;5;1;4mX") << QStringLiteral("{fg AA0000 u}X");
    QTest::newRow("underline and inverse, on and off")
            << QByteArray("\x1b[4mA\x1b[7mB\x1b[24mC\x1b[27mD\x1b[4:3mE\x1b[4:0mF")
            << QStringLiteral("{u}A{u inv}B{inv}C{}D{u}E{}F");
    QTest::newRow("bold, faint, italic and blink leave the text as it is")
            << QByteArray("\x1b[1;2;3;5mA\x1b[22;23;25mB") << QStringLiteral("AB");
    // The underline's colour is not shown, but its parameters have to be skipped in the right
    // number. Read as parameters of their own, the zeros after 58;2 would reset the red; after
    // 58;5;1 the 4 is a real underline.
    QTest::newRow("the underline's colour is passed over")
            << QByteArray("\x1b[31m\x1b[58;2;0;0;0mX\x1b[58;5;1;4mY\x1b[58:5:1mZ")
            << QStringLiteral("{fg AA0000}X{fg AA0000 u}YZ");
    QTest::newRow("colours set twice before the text make one change")
            << QByteArray("\x1b[31m\x1b[32mX") << QStringLiteral("{fg 00AA00}X");
    // The break gets no braces, as it has the red of the A before it, and the reset at the end has
    // no text to show in.
    QTest::newRow("colour across a line break")
            << QByteArray("\x1b[31mA\r\nB\x1b[0m") << QStringLiteral("{fg AA0000}A\nB");
}

void ReceivedTextTest::hidesOtherSequences_data()
{
    addColumns();
    QTest::newRow("cursor moves between lines, clear screen, cursor off")
            << QByteArray("a\x1b[2A\x1b[1;1Hb\x1b[3J\x1b[?25lc") << QStringLiteral("abc");
    // Without a look at the private marker the 4 would be read as underline.
    QTest::newRow("an m with a private marker is no colour")
            << QByteArray("\x1b[>4;2mX") << QStringLiteral("X");
    QTest::newRow("an m after intermediate bytes is no colour")
            << QByteArray("\x1b[31 mX") << QStringLiteral("X");
    QTest::newRow("title ended by BEL") << QByteArray("\x1b]0;title\x07x") << QStringLiteral("x");
    QTest::newRow("title ended by ST") << QByteArray("\x1b]2;t\x1b\\x") << QStringLiteral("x");
    QTest::newRow("title in UTF-8") << QByteArray("\x1b]0;caf\xC3\xA9\x07x") << QStringLiteral("x");
    // BEL ends a title but not a device control string: here it is part of the contents, and the
    // string runs on to ESC and backslash. Ending at the BEL would show ";1".
    QTest::newRow("device control string")
            << QByteArray("\x1bPq#0\x07;1\x1b\\x") << QStringLiteral("x");
    QTest::newRow("two-byte escapes") << QByteArray("a\x1b"
                                                    "Mb\x1b"
                                                    "Dc\x1b=d\x1b"
                                                    "cz")
                                      << QStringLiteral("abcdz");
    QTest::newRow("character set, as ncurses ends its colours")
            << QByteArray("\x1b[31mR\x1b(B\x1b[mN") << QStringLiteral("{fg AA0000}R{}N");
    // Counted after the ESC: the bracket, 62 digits and the m are 64 bytes, the most that is taken
    // as a sequence. The row with 63 digits among the malformed ones is the other side of this
    // edge. The huge number they spell sets no style.
    QTest::newRow("the longest control sequence")
            << QByteArray("\x1b[") + QByteArray(62, '1') + "mX" << QStringLiteral("X");
    // Counted after the ESC: the bracket, 2047 times two bytes and the BEL are 4096, the most a
    // title may take. The limit goes by bytes, not by characters.
    QTest::newRow("the longest title")
            << "\x1b]" + QByteArray("\xC3\xA9").repeated(2047) + "\x07X" << QStringLiteral("X");
}

// A control character within an unfinished sequence acts as it would outside, and the sequence
// goes on afterwards. A title is the exception: a line feed there makes it malformed, as the next
// table shows.
void ReceivedTextTest::keepsControlCharactersInsideSequences_data()
{
    addColumns();
    QTest::newRow("line feed inside a colour")
            << QByteArray("a\x1b[3\n1mb") << QStringLiteral("a\n{fg AA0000}b");
    // The CR ends the line and the line feed behind it adds nothing, even with the ESC still
    // waiting; the bracket then continues the sequence.
    QTest::newRow("line feed after the ESC")
            << QByteArray("\x1b\r\n[31mX") << QStringLiteral("\n{fg AA0000}X");
    QTest::newRow("tab and zero byte inside a cursor move")
            << QByteArray("\x1b[\t2\0Ax", 7) << QStringLiteral("\tx");
}

void ReceivedTextTest::showsMalformedSequencesAsText_data()
{
    // From the ESC on, as the device sent it, and in the style that was set before.
    addColumns();
    const QString esc(QChar(0x1B));
    QTest::newRow("ESC before a non-ASCII character")
            << QByteArray("\x1b\xC3\xA9x") << esc + QStringLiteral("\u00E9x");
    QTest::newRow("ESC before DEL, which makes no mark")
            << QByteArray("\x1b\x7Fx") << esc + QStringLiteral("x");
    // An ESC breaks off the sequence before it and begins one itself: the first is shown, the
    // second starts the red.
    QTest::newRow("ESC ESC") << QByteArray("\x1b\x1b[31mX") << esc + QStringLiteral("{fg AA0000}X");
    // The broken-off part is shown in the red that was set before it, and only then does the reset
    // take hold.
    QTest::newRow("a control sequence cut short by ESC")
            << QByteArray("\x1b[31mA\x1b[12\x1b[0mX")
            << QStringLiteral("{fg AA0000}A") + esc + QStringLiteral("[12{}X");
    QTest::newRow("a parameter after an intermediate byte")
            << QByteArray("\x1b[1 2mX") << esc + QStringLiteral("[1 2mX");
    QTest::newRow("non-ASCII inside a control sequence") << QByteArray("\x1b[3\xC3\xA9"
                                                                       "1mX")
                                                         << esc
                    + QStringLiteral("[3\u00E9"
                                     "1mX");
    // In a good sequence the line feed would be all that shows; here it stands between [3 and x.
    // So what belongs before it is not settled until the sequence turns out good or bad.
    QTest::newRow("a line feed keeps its place in a malformed sequence")
            << QByteArray("\x1b[3\n\x7Fx") << esc + QStringLiteral("[3\nx");
    // One digit more than the longest sequence allowed: the bracket, 63 digits and the m are 65
    // bytes after the ESC.
    QTest::newRow("a control sequence over 64 bytes")
            << QByteArray("\x1b[") + QByteArray(63, '1') + "mX"
            << esc + QStringLiteral("[") + QString(63, QLatin1Char('1')) + QStringLiteral("mX");
    QTest::newRow("escape intermediates over 64 bytes") << QByteArray("\x1b") + QByteArray(64, ' ')
                    + "BX" << esc + QString(64, QLatin1Char(' ')) + QStringLiteral("BX");
    QTest::newRow("a title over 4 KB")
            << "\x1b]" + QByteArray("\xC3\xA9").repeated(2048) + "\x07X"
            << esc + QStringLiteral("]") + QString(2048, QChar(0xE9)) + QStringLiteral("X");
    QTest::newRow("control characters count towards the limit")
            << QByteArray("\x1b[") + QByteArray(63, '\t') + "mX"
            << esc + QStringLiteral("[") + QString(63, QLatin1Char('\t')) + QStringLiteral("mX");
    // The longest title with a tab added comes to 4097 bytes after the ESC, one too many, though
    // the tab is no part of the title's text.
    QTest::newRow("control characters in a title count towards its limit")
            << "\x1b]" + QByteArray("\xC3\xA9").repeated(2047) + "\t\x07X"
            << esc + QStringLiteral("]") + QString(2047, QChar(0xE9)) + QStringLiteral("\tX");
    // A stray ESC ] must not hide the lines after it.
    QTest::newRow("a title that runs into a line feed")
            << QByteArray("\x1b]0;ti\ntle\x07x") << esc + QStringLiteral("]0;ti\ntlex");
    // An ESC inside a title may be the first half of its end, so it is held until the next byte. A
    // bracket in place of the backslash makes the title malformed, and the same ESC then begins
    // the red.
    QTest::newRow("a title cut short by another sequence")
            << QByteArray("\x1b]0;t\x1b[31mX") << esc + QStringLiteral("]0;t{fg AA0000}X");
    QTest::newRow("an unfinished sequence at the end waits for the rest")
            << QByteArray("a\x1b[3") << QStringLiteral("a");
}

// Transcripts of device shells echoing a user's keys, and the line they must leave.
void ReceivedTextTest::editsTheLineAsATerminal_data()
{
    addColumns();
    const QByteArray x(maxLine, 'x');
    const QString xs(maxLine, QLatin1Char('x'));
    // From column 8 the backspace goes to 7, the space covers the g, the next backspace returns to
    // 7 and t takes its place. Backspace alone erases nothing.
    QTest::newRow("a rub-out echoed as backspace, space, backspace")
            << QByteArray("=> pring\b \bt") << QStringLiteral("=> print");
    QTest::newRow("back one, erase to the end, back one")
            << QByteArray("abc\x1b[1D\x1b[K\x1b[1Dxy") << QStringLiteral("axy");
    QTest::newRow("a backspace in the middle: back, erase, the tail again, back over it")
            << QByteArray("uart:~$ helxp\x1b[1D\x1b[1D\x1b[Jp\x1b[1D")
            << QStringLiteral("uart:~$ help");
    // Two back from the end is the l; the sequence opens one blank there, moving lp to the right,
    // and e fills it.
    QTest::newRow("a character inserted in the middle")
            << QByteArray("uart:~$ hlp\x1b[2D\x1b[1@e") << QStringLiteral("uart:~$ help");
    QTest::newRow("characters deleted in the middle")
            << QByteArray("abcdef\x1b[4D\x1b[2P") << QStringLiteral("abef");
    QTest::newRow("the insertion point saved and restored") << QByteArray("abc\x1b"
                                                                          "7def\x1b"
                                                                          "8X")
                                                            << QStringLiteral("abcXef");
    QTest::newRow("the insertion point saved and restored, CSI s and u")
            << QByteArray("abc\x1b[sdef\x1b[uX") << QStringLiteral("abcXef");
    QTest::newRow("backspace never goes past the line's start")
            << QByteArray("ab\b\b\b\bX") << QStringLiteral("Xb");
    QTest::newRow("nor into the line above")
            << QByteArray("ab\ncd\b\b\b\x1b[5DX") << QStringLiteral("ab\nXd");
    QTest::newRow("a bell and a delete make no mark") << QByteArray("a\x07"
                                                                    "b\x7F"
                                                                    "c")
                                                      << QStringLiteral("abc");
    // Blanks are written when the b arrives behind the gap. On the second line only a line feed
    // follows the move, so that line stays empty.
    QTest::newRow("forward past the end pads with blanks as text arrives")
            << QByteArray("a\x1b[3Cb\n\x1b[3C\n") << QStringLiteral("a   b\n\n");
    QTest::newRow("a missing or zero count is one")
            << QByteArray("abc\x1b[D\x1b[0DX") << QStringLiteral("aXc");
    // Columns count from 1, so column 3 is the c.
    QTest::newRow("to a column") << QByteArray("abcdef\x1b[3GX") << QStringLiteral("abXdef");
    // Three back from the end is the d, and the erasing includes the character at the insertion
    // point: four blanks stay in front of ef.
    QTest::newRow("erase to the start, as blanks")
            << QByteArray("abcdef\x1b[3D\x1b[1K") << QStringLiteral("    ef");
    // The line is emptied but the insertion point stays at column 3 counted from 0, so X comes
    // after three blanks.
    QTest::newRow("erase the whole line; the insertion point keeps its column")
            << QByteArray("abcdef\x1b[3D\x1b[2KX") << QStringLiteral("   X");
    QTest::newRow("erase characters as blanks")
            << QByteArray("abcdef\x1b[4D\x1b[2X") << QStringLiteral("ab  ef");
    // The J after cdef leaves cd, and the 2J at the end empties the last line. A true screen clear
    // would also take the lines above, which have to stay.
    QTest::newRow("erase in display acts on the line being written only")
            << QByteArray("ab\ncdef\x1b[2D\x1b[J\nab\ncd\x1b[2J") << QStringLiteral("ab\ncd\nab\n");
    QTest::newRow("a line feed ends the line wherever the insertion point is")
            << QByteArray("abc\b\b\nX") << QStringLiteral("abc\nX");
    QTest::newRow("what is written over takes its own style") << QByteArray(
            "\x1b[31mabc\x1b[0m\b\bX") << QStringLiteral("{fg AA0000}a{}X{fg AA0000}c");
    // Two backspaces step over the b and then over both units of the emoji, and X replaces the
    // pair. Stepping by units would leave half a surrogate pair behind.
    QTest::newRow("a character is a code point") << QByteArray("a\xF0\x9F\x98\x80"
                                                               "b\b\bX")
                                                 << QStringLiteral("aXb");
    // The third backspace finds the start of the continuation line and stays, so Q covers the y
    // and not the last x above.
    QTest::newRow("an edit acts on the continuation line")
            << x + "yz\b\b\bQ" << xs + QStringLiteral("\nQz");
    QTest::newRow("a log printed over the prompt")
            << QByteArray("uart:~$ \x1b[8D\x1b[Jlog line\r\nuart:~$ ")
            << QStringLiteral("log line\nuart:~$ ");
    QTest::newRow("a query about the cursor shows nothing")
            << QByteArray("a\x1b[6nb\x1b[5nc") << QStringLiteral("abc");
}

// The console is 80 columns wide here.
void ReceivedTextTest::cursorMovesStopAtTheConsolesWidth_data()
{
    addColumns();
    // The last column is 80, so the two letters and 77 blanks come before the X, which is the 80th
    // character.
    QTest::newRow("forward, at the last column") << QByteArray(
            "ab\x1b[999CX") << QStringLiteral("ab") + QString(77, QLatin1Char(' ')) + "X";
    QTest::newRow("to a column past it, at the last column") << QByteArray(
            "ab\x1b[200GX") << QStringLiteral("ab") + QString(77, QLatin1Char(' ')) + "X";
    // With 100 characters written, a stop at column 80 would pull the insertion point back into
    // the text. It stays where it is both times, and X and Y are added at the end.
    QTest::newRow("never back, on a line past it")
            << QByteArray(100, 'x') + "\x1b[5CX\x1b[200GY" << QString(100, QLatin1Char('x')) + "XY";
    QTest::newRow("a column within it, back as asked") << QByteArray(100, 'x')
                    + "\x1b[3GY" << QStringLiteral("xxY") + QString(97, QLatin1Char('x'));
    QTest::newRow("text itself goes on past it")
            << QByteArray(90, 'x') << QString(90, QLatin1Char('x'));
}

void ReceivedTextTest::answersTheDevicesQuestions_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("answers");
    QTest::newRow("status") << QByteArray("\x1b[5n") << QByteArray("\x1b[0n");
    QTest::newRow("where the insertion point is, on the bottom row")
            << QByteArray("abc\x1b[6n") << QByteArray("\x1b[24;4R");
    // The first answer is for ab, column 3, though cd comes later in the same read; the two steps
    // back after cd lead to column 3 again. Answers worked out at the end of a read would also
    // come to 3 here, but not in every such stream.
    QTest::newRow("at the place in the stream the question stands")
            << QByteArray("ab\x1b[6ncd\x1b[2D\x1b[6n") << QByteArray("\x1b[24;3R\x1b[24;3R");
    QTest::newRow("as far right as a move goes, linenoise's way of measuring the width")
            << QByteArray("\x1b[999C\x1b[6n") << QByteArray("\x1b[24;80R");
    QTest::newRow("after a carriage return")
            << QByteArray("ok\r\nabc\r\x1b[6n") << QByteArray("\x1b[24;1R");
    QTest::newRow("what terminal it is")
            << QByteArray("\x1b[c\x1b[0c") << QByteArray("\x1b[?1;2c\x1b[?1;2c");
    // These differ from real questions by their parameters alone: an extra 1 after the 5, a 1
    // where nothing or 0 is asked, and no parameter before the n.
    QTest::newRow("other parameters get nothing")
            << QByteArray("\x1b[5;1n\x1b[1c\x1b[n") << QByteArray();
    QTest::newRow("a private marker gets nothing")
            << QByteArray("\x1b[>c\x1b[?6n\x1b[=c") << QByteArray();
    QTest::newRow("intermediates get nothing") << QByteArray("\x1b[5 n\x1b[!c") << QByteArray();
    QTest::newRow("other questions get nothing")
            << QByteArray("\x1b[21t\x1bP$qm\x1b\\\x1b]52;c;?\x07\x05") << QByteArray();
    // A device that echoes what it is sent echoes the answers: they are no questions.
    QTest::newRow("the answers echoed get nothing")
            << QByteArray("\x1b[0n\x1b[24;4R\x1b[?1;2c") << QByteArray();
}

// The same answers however the stream is cut.
void ReceivedTextTest::answersTheDevicesQuestions()
{
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, answers);
    // Starts at 0, where the first read is empty and the second holds the whole stream, so the
    // uncut case is among the cuts.
    for (int cut = 0; cut < stream.size(); ++cut) {
        ReceivedText received;
        received.setScreen(24, 80);
        QByteArray got;
        for (const QByteArray &read : {stream.left(cut), stream.mid(cut)}) {
            received.take(read);
            // Fetched after each read and added up, so an answer that takeAnswers handed out twice
            // would show as one too many.
            got += received.takeAnswers();
        }
        // Percent encoding makes the ESC readable, as %1B.
        QVERIFY2(got == answers,
                qPrintable(QStringLiteral("cut after byte %1: %2")
                                   .arg(cut)
                                   .arg(QString::fromLatin1(got.toPercentEncoding()))));
    }
}

// A separator that goes in within a line leaves the device's line as it was: the device is told
// its cursor stands where it put it, counting what it wrote above the separator, until it goes to
// a column of its own choosing; and it moves no further right than the console is wide.
void ReceivedTextTest::aQuestionBelowASeparatorCountsTheWholeLine_data()
{
    QTest::addColumn<QByteArray>("then"); // after "abc" and a lone question with a separator due
    QTest::addColumn<QByteArray>("answer");
    // The device wrote abc above the separator and de below it, five characters, so its cursor is
    // at column 6, although the console's own line holds just de.
    QTest::newRow("more text") << QByteArray("de\x1b[6n") << QByteArray("\x1b[24;6R");
    QTest::newRow("as far right as a move goes")
            << QByteArray("\x1b[999C\x1b[6n") << QByteArray("\x1b[24;80R");
    // The console's line below the separator is empty, yet the step back counts from the device's
    // column 4 to column 3.
    QTest::newRow("back a character") << QByteArray("\b\x1b[6n") << QByteArray("\x1b[24;3R");
    QTest::newRow("a carriage return") << QByteArray("\r\x1b[6n") << QByteArray("\x1b[24;1R");
    QTest::newRow("a move to a column") << QByteArray("\x1b[5G\x1b[6n") << QByteArray("\x1b[24;5R");
}

void ReceivedTextTest::aQuestionBelowASeparatorCountsTheWholeLine()
{
    QFETCH(QByteArray, then);
    QFETCH(QByteArray, answer);
    ReceivedText received;
    received.setScreen(24, 80);
    // The line feed after x is the link's first, so the carriage return in the table goes back to
    // the line's start instead of ending the line.
    received.add("x\nabc");
    // The question shows no text, and such a read gets its separator alone when nobody is typing.
    // It now stands below abc, with the device's line unfinished above it.
    QVERIFY(received.add("\x1b[6n", QStringLiteral("<S>")));
    // Also empties the answers, so the check below sees only what the question in the second part
    // brought.
    QCOMPARE(received.takeAnswers(), QByteArray("\x1b[24;4R"));
    received.add(then);
    QCOMPARE(received.takeAnswers(), answer);
}

void ReceivedTextTest::placesSeparators_data()
{
    // Each read is taken in on its own; the separator, where one is due, is "<S>".
    QTest::addColumn<QList<QByteArray>>("reads");
    // Has to hold one entry for each read, as both lists are gone through with the same index.
    QTest::addColumn<QList<bool>>("due");
    QTest::addColumn<bool>("typing");
    QTest::addColumn<QString>("console");
    QTest::newRow("in front of the text, ending an unfinished line") << QList<QByteArray>{
            "abc", "def"} << QList<bool>{false, true} << false << QStringLiteral("abc\n<S>\ndef");
    // The move and the erasing act on the prompt first, and l is the first character shown, so the
    // separator goes in front of it. The prompt is gone by then, which leaves the empty line
    // before the separator.
    QTest::newRow("after the edits that come before the first character")
            << QList<QByteArray>{"uart:~$ ", "\x1b[8D\x1b[Jlog\n"} << QList<bool>{false, true}
            << false << QStringLiteral("\n<S>\nlog\n");
    QTest::newRow("a read that shows nothing gets the separator alone") << QList<QByteArray>{
            "abc", ""} << QList<bool>{false, true} << false << QStringLiteral("abc\n<S>\n");
    QTest::newRow("a read of edits alone too")
            << QList<QByteArray>{"abc", "\x1b[K"} << QList<bool>{false, true} << false
            << QStringLiteral("abc\n<S>\n");
    // The echoes of h, e, l and p and the line's end are due a separator and get none, so the
    // command stays whole. The one that is written comes at the first character of the new line.
    QTest::newRow("while typing, it waits for a new line: one key a read")
            << QList<QByteArray>{"uart:~$ ", "h", "e", "l", "p", "\r\n", "Available:\r\n"}
            << QList<bool>{false, true, true, true, true, true, true} << true
            << QStringLiteral("uart:~$ help\n\n<S>\nAvailable:\n");
    QTest::newRow("while typing, it waits for a new line: echo and answer in one read")
            << QList<QByteArray>{"uart:~$ ", "help\r\nAvailable:\r\n"} << QList<bool>{false, true}
            << true << QStringLiteral("uart:~$ help\n\n<S>\nAvailable:\n");
    QTest::newRow("while typing, an empty line takes it at once") << QList<QByteArray>{"log\n",
            "next"} << QList<bool>{false, true} << true << QStringLiteral("log\n\n<S>\nnext");
    // Ten back and an erase leave nothing of the ten characters, so the line is as good as new and
    // the separator need not wait for a line feed.
    QTest::newRow("while typing, a line erased to nothing counts as empty")
            << QList<QByteArray>{"uart:~$ he", "\x1b[10D\x1b[Jlog\r\nuart:~$ he"}
            << QList<bool>{false, true} << true << QStringLiteral("\n<S>\nlog\nuart:~$ he");
    QTest::newRow("while typing, a read that shows nothing gets none") << QList<QByteArray>{
            "abc", ""} << QList<bool>{false, true} << true << QStringLiteral("abc");
    // A line the device draws again stays one line: a progress line updated every 300 ms.
    QTest::newRow("drawn again, a carriage return at the end")
            << QList<QByteArray>{"ok\n", "p 10%\r", "p 20%\r", "p 30%\n", "next"}
            << QList<bool>{false, true, true, true, true} << false
            << QStringLiteral("ok\n\n<S>\np 30%\n\n<S>\nnext");
    QTest::newRow("drawn again, a carriage return at the start")
            << QList<QByteArray>{"ok\n\rp 10%", "\rp 20%", "\rp 30%\n"}
            << QList<bool>{false, true, true} << false << QStringLiteral("ok\np 30%\n");
    QTest::newRow("drawn again after erasing it")
            << QList<QByteArray>{"ok\n\x1b[2K\rp 10%", "\x1b[2K\rp 20%", "\x1b[2K\rp 30%\n"}
            << QList<bool>{false, true, true} << false << QStringLiteral("ok\np 30%\n");
    QTest::newRow("drawn again from the first column after erasing it")
            << QList<QByteArray>{"ok\n\x1b[2K\x1b[1Gp 10%", "\x1b[2K\x1b[1Gp 20%",
                       "\x1b[2K\x1b[1Gp 30%\n"}
            << QList<bool>{false, true, true} << false << QStringLiteral("ok\np 30%\n");
    // The line is empty when the second read comes, but what follows is still the same line drawn
    // again, so being empty is not enough for a separator here.
    QTest::newRow("erased at the end of one read, drawn again in the next")
            << QList<QByteArray>{"ok\n\rp 10%\x1b[2K", "\rp 20%\x1b[2K", "\rp 30%\n"}
            << QList<bool>{false, true, true} << false << QStringLiteral("ok\np 30%\n");
    // The erasing empties the continuation line, not the full line above it, and p 20% is drawn in
    // that place without a separator.
    QTest::newRow("continued, erased, drawn again in the next read")
            << QList<QByteArray>{"ok\n" + QByteArray(maxLine, 'x') + "yz\x1b[2K", "\rp 20%\n"}
            << QList<bool>{false, true} << false
            << QStringLiteral("ok\n") + QString(maxLine, QLatin1Char('x'))
                    + QStringLiteral("\np 20%\n");
    // The insertion point stands inside the text after the first backspace, and a separator there
    // would split abc. Even the read with the final line feed gets none.
    QTest::newRow("moved back into it")
            << QList<QByteArray>{"abc", "\b", "\bX", "\n"} << QList<bool>{false, true, true, true}
            << false << QStringLiteral("aXc\n");
    // After the return the line feed still belongs to abc, so it goes first and the separator
    // comes in front of def.
    QTest::newRow("its CR LF split between reads")
            << QList<QByteArray>{"ok\nabc\r", "\ndef\n"} << QList<bool>{false, true} << false
            << QStringLiteral("ok\nabc\n\n<S>\ndef\n");
    // The break before the separator also does the work of the one that would have continued the
    // line, so there is no second break for the Y.
    QTest::newRow("after a line as long as a line gets, no empty line")
            << QList<QByteArray>{QByteArray(maxLine, 'x'), "Y"} << QList<bool>{false, true} << false
            << QString(maxLine, QLatin1Char('x')) + QStringLiteral("\n<S>\nY");
    // Here the separator goes before the line feed, which then leaves an empty line below it. In
    // the row with CR LF split between reads it is the other way round.
    QTest::newRow("the line feed of a line as long as a line gets, after the separator")
            << QList<QByteArray>{QByteArray(maxLine, 'x'), "\nY"} << QList<bool>{false, true}
            << false << QString(maxLine, QLatin1Char('x')) + QStringLiteral("\n<S>\n\nY");
}

// Each link starts on a line of its own, after a separator if one is due; CLR starts a line too.
void ReceivedTextTest::separatorsAtTheStartOfALink_data()
{
    QTest::addColumn<QByteArray>("before"); // the last link's text
    QTest::addColumn<QString>("between"); // "link": the link ends and another starts; "clr"
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("due");
    QTest::addColumn<QString>("console");
    QTest::addColumn<bool>("written");
    // The new link's own line and the separator share one break: there is no empty line between ab
    // and the separator, unlike after a line the device itself has ended.
    QTest::newRow("a new link, a separator due")
            << QByteArray("ab") << "link" << QByteArray("cd") << true << "ab\n<S>\ncd" << true;
    QTest::newRow("a new link, no separator due")
            << QByteArray("ab") << "link" << QByteArray("cd") << false << "ab\ncd" << false;
    QTest::newRow("a new link after one that ended in a sequence, a read of nothing") << QByteArray(
            "ab\x1b[3") << "link" << QByteArray() << true << "ab\x1b[3\n<S>\n" << true;
    // The insertion point stood in the middle of abc when the console was emptied. X must come out
    // as a first character, with no leftover move and no line break before it.
    QTest::newRow("CLR in the middle of an edit")
            << QByteArray("abc\b\b") << "clr" << QByteArray("X") << false << "X" << false;
}

void ReceivedTextTest::separatorsAtTheStartOfALink()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, between);
    QFETCH(QByteArray, after);
    QFETCH(bool, due);
    QFETCH(QString, console);
    QFETCH(bool, written);
    ReceivedText received;
    StyledText shown;
    // Nothing is due without a separator to write, so add has to return false.
    QVERIFY(!received.add(before));
    applyToConsole(shown, received.takeText());
    if (between == QLatin1String("link")) {
        // finishStream has to come before restartStream, which forgets an unfinished sequence; the
        // other way round, the ESC[3 of the last link would be lost.
        applyToConsole(shown, received.finishStream());
        received.restartStream();
    } else {
        shown = StyledText();
        // Tells the decoder that the line it was editing is gone. Otherwise its next change could
        // refer to characters the emptied console no longer has.
        received.startNewLine();
    }
    QCOMPARE(received.add(after, due ? QStringLiteral("<S>") : QString()), written);
    applyToConsole(shown, received.takeText());
    QCOMPARE(shown.text, console);
}

void ReceivedTextTest::placesSeparators()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<bool>, due);
    QFETCH(bool, typing);
    QFETCH(QString, console);
    ReceivedText received;
    StyledText shown;
    int written = 0;
    for (int i = 0; i < reads.size(); ++i) {
        // add returns whether it wrote the separator, and each true counts as one for the check
        // against the console below.
        written += received.add(reads.at(i), due.at(i) ? QStringLiteral("<S>") : QString(), typing);
        // Taken and applied after every read, so the next read meets a console that already shows
        // the one before.
        applyToConsole(shown, received.takeText());
    }
    QCOMPARE(shown.text, console);
    QCOMPARE(written, int(console.count(QStringLiteral("<S>"))));
}

void ReceivedTextTest::aNewStreamStartsAfresh()
{
    ReceivedText received;
    // Leaves E2 82 held, which AC would complete to a euro sign.
    QCOMPARE(textIn(received,
                     "\xEF\xBB\xBF"
                     "a\xE2\x82"),
            QStringLiteral("a"));
    received.restartStream();
    // The half character is gone, and the new stream's mark is dropped like the first. Each
    // stream starts a new line.
    QCOMPARE(textIn(received, "\xAC\xEF\xBB\xBF"), QStringLiteral("\n\uFFFD\uFEFF"));
    received.restartStream();
    QCOMPARE(textIn(received,
                     "\xEF\xBB\xBF"
                     "b"),
            QStringLiteral("\nb"));
    received.restartStream();
    // The break of the new line comes although the read holds no character yet, only the first two
    // bytes of a mark. With BF in the next read the mark is whole and dropped, and no second break
    // comes.
    QCOMPARE(textIn(received, "\xEF\xBB"), QStringLiteral("\n"));
    QCOMPARE(textIn(received,
                     "\xBF"
                     "c"),
            QStringLiteral("c"));
}

void ReceivedTextTest::aNewStreamStartsPlain()
{
    ReceivedText received;
    // Leaves ESC[3 held: if it lasted, the 2m that comes next would complete it to green and
    // disappear from the text.
    QCOMPARE(described(received.take("\x1b[31mA\x1b[3")), QStringLiteral("{fg AA0000}A"));
    received.restartStream();
    // The colour and the half sequence are gone; the new stream starts a new line.
    QCOMPARE(described(received.take("2mB")), QStringLiteral("\n2mB"));
}

void ReceivedTextTest::theEndOfAStreamShowsAnUnfinishedSequence_data()
{
    addColumns();
    const QString esc(QChar(0x1B));
    QTest::newRow("nothing unfinished") << QByteArray("\x1b[31mA") << QString();
    // The expected text is what finishStream adds, without the A that take gave before. The colour
    // appears in it because this piece is described by itself, starting from plain.
    QTest::newRow("a colour, in the colour before it")
            << QByteArray("\x1b[31mA\x1b[3") << QStringLiteral("{fg AA0000}") + esc + "[3";
    QTest::newRow("a lone ESC") << QByteArray("A\x1b") << esc;
    // The last ESC might have been the first half of the title's end, so it is held with the title
    // and shown behind it.
    QTest::newRow("a title up to an ESC inside it")
            << QByteArray("\x1b]0;t\x1b") << esc + QStringLiteral("]0;t") + esc;
    QTest::newRow("a half character is dropped") << QByteArray("\xC3") << QString();
}

void ReceivedTextTest::theEndOfAStreamShowsAnUnfinishedSequence()
{
    QFETCH(QByteArray, stream);
    QFETCH(QString, text);
    ReceivedText received;
    received.take(stream);
    QCOMPARE(described(received.finishStream()), text);
    // The next stream starts plain, with nothing carried over.
    QCOMPARE(described(received.take("m\x80")), QStringLiteral("m\uFFFD"));
}

void ReceivedTextTest::aClearedConsoleStartsTheLineCountAgain()
{
    // Two of these come to maxLine + 2, so the second continues the line unless the count was
    // started again between them.
    const QByteArray half(maxLine / 2 + 1, 'x');
    const QString halfText = QString::fromLatin1(half);
    ReceivedText received;
    QCOMPARE(textIn(received, half), halfText);
    received.startNewLine();
    QCOMPARE(textIn(received, half), halfText);
    // The line already holds maxLine / 2 + 1 characters, so maxLine / 2 - 1 more fit and the last
    // two go below.
    QCOMPARE(textIn(received, half), QString(maxLine / 2 - 1, QLatin1Char('x')) + "\nxx");

    // A character cut by the clearing still arrives whole, and counts in the new line.
    received.startNewLine();
    // The first two bytes of an emoji stay held over the clearing that follows, as startNewLine,
    // unlike restartStream, keeps them.
    QCOMPARE(textIn(received, QByteArray(maxLine - 1, 'y') + "\xF0\x9F"),
            QString(maxLine - 1, QLatin1Char('y')));
    received.startNewLine();
    QCOMPARE(textIn(received, "\x98\x80"), QStringLiteral("\U0001F600"));
    // The emoji counts for two units, so maxLine - 2 more fill the line and the ! is continued.
    QCOMPARE(textIn(received, QByteArray(maxLine - 2, 'z') + "!"),
            QString(maxLine - 2, QLatin1Char('z')) + "\n!");
}

// Runs the tests without an application object, as nothing here waits for events or opens a
// window.
QTEST_APPLESS_MAIN(ReceivedTextTest)
#include "tst_receivedtext.moc"
