// libFuzzer target for the received text in the console's document. The input is a byte stream
// and where it is cut into reads (fuzzinput.h); what each read gives goes into a plain-text
// document as the console puts it there: the last paragraph cut back as far as the device rewrote
// its line, then the text at the end, each stretch in a format that records its style.
//
// Checked on every input: the document holds what the stream read in one piece shows, its line
// breaks as paragraph breaks, each character in the style it has there, and no paragraph is
// longer than a continued line may be. This is where frame marks, separators, line edits and the
// rest of what a hostile device can send meet a real document; fuzz_decoder leaves the document
// out for speed.
#include "consolemodel.h"
#include "fuzzinput.h"
#include "text/receivedtext.h"

#include <QGuiApplication>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace {

enum { ForegroundProperty = QTextFormat::UserProperty, BackgroundProperty, AttributesProperty };

QTextCharFormat formatOf(const TextStyle &style)
{
    QTextCharFormat format;
    format.setProperty(ForegroundProperty, style.foreground);
    format.setProperty(BackgroundProperty, style.background);
    format.setProperty(AttributesProperty, uint(style.underline) | uint(style.inverse) << 1);
    return format;
}

TextStyle styleOf(const QTextCharFormat &format)
{
    TextStyle style;
    style.foreground = format.property(ForegroundProperty).toUInt();
    style.background = format.property(BackgroundProperty).toUInt();
    style.underline = (format.property(AttributesProperty).toUInt() & 1) != 0;
    style.inverse = (format.property(AttributesProperty).toUInt() & 2) != 0;
    return style;
}

void insert(QTextDocument &document, const ConsoleText &text)
{
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    const QTextBlock last = document.lastBlock();
    if (text.keep >= 0 && text.keep < last.length() - 1) {
        cursor.setPosition(last.position() + text.keep, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    text.forEachStretch([&](QStringView piece, const TextStyle &style) {
        cursor.insertText(piece.toString(), formatOf(style));
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);

    QTextDocument document;
    document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
    document.setUndoRedoEnabled(false);
    ReceivedText received;
    for (int i = 0; i < input.readCount(); ++i)
        insert(document, received.take(input.read(i)));

    StyledText whole;
    ReceivedText inOneRead;
    applyToConsole(whole, inOneRead.take(input.stream()));
    QString expected = whole.text;
    // The style of each character that is not a paragraph break, in the text and in the document.
    QVector<TextStyle> expectedStyles;
    int change = 0;
    TextStyle style;
    for (int i = 0; i < expected.size(); ++i) {
        for (; change < whole.changes.size() && whole.changes.at(change).at == i; ++change)
            style = whole.changes.at(change).style;
        if (endsParagraph(expected.at(i)))
            expected[i] = QChar::ParagraphSeparator;
        else
            expectedStyles.append(style);
    }
    check(document.toRawText() == expected, "the document does not hold the text");
    QVector<TextStyle> styles;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            styles.insert(
                    styles.size(), it.fragment().length(), styleOf(it.fragment().charFormat()));
    }
    check(styles == expectedStyles, "the document's text is not in the styles the device set");
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        check(block.length() - 1 <= ReceivedText::maxLineLength + 1, "a paragraph is too long");
    return 0;
}
