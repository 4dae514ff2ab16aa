// libFuzzer target for the received text in the console's store. The input is a byte stream and
// where it is cut into reads (fuzzinput.h); what each read gives goes into the store as the
// console puts it there: the last line cut back as far as the device rewrote it, then the text at
// the end, each stretch in its style.
//
// Checked on every input: the store holds what the stream read in one piece shows, line for line,
// each character in the style it has there, and no line is longer than a continued line may be;
// the answers to the device's questions are those of the stream read in one piece.
// This is where separators, line edits and the rest of what a hostile device can send meet the
// store's chunks and runs; fuzz_decoder leaves the store out for speed.
#include "console/scrollback.h"
#include "consolemodel.h"
#include "fuzzinput.h"
#include "text/receivedtext.h"

#include <QVector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);

    // A console of 80 columns, as the program's is, more or less.
    Scrollback store;
    ReceivedText received;
    received.setScreen(24, 80);
    QByteArray answers;
    for (int i = 0; i < input.readCount(); ++i) {
        store.apply(received.take(input.read(i)));
        answers += received.takeAnswers();
    }

    StyledText whole;
    ReceivedText inOneRead;
    inOneRead.setScreen(24, 80);
    applyToConsole(whole, inOneRead.take(input.stream()));
    check(answers == inOneRead.takeAnswers(), "the answers depend on how the stream was cut");
    check(store.textBetween({store.firstLine(), 0}, store.end()) == whole.text,
            "the store does not hold the text");
    check(store.characterCount() == whole.text.size(), "the store counts its text wrongly");

    // The style of each character that is not a line break, in the text and in the store.
    QVector<TextStyle> expected;
    int change = 0;
    TextStyle style;
    for (int i = 0; i < whole.text.size(); ++i) {
        for (; change < whole.changes.size() && whole.changes.at(change).at == i; ++change)
            style = whole.changes.at(change).style;
        if (whole.text.at(i) != QLatin1Char('\n'))
            expected.append(style);
    }
    QVector<TextStyle> styles;
    for (qint64 line = store.firstLine(); line <= store.lastLine(); ++line) {
        check(store.length(line) <= ReceivedText::maxLineLength + 1, "a line is too long");
        store.forEachStretch(line, [&](QStringView piece, const TextStyle &stretch, int) {
            styles.insert(styles.size(), int(piece.size()), stretch);
        });
    }
    check(styles == expected, "the store's text is not in the styles the device set");
    return 0;
}
