// libFuzzer target for the received text in the console's document. The input is a byte stream
// and where it is cut into reads (fuzzinput.h); the text of each read is inserted at the end of
// a plain-text document, as the console does.
//
// Checked on every input: the document holds the text of the stream read in one piece, with the
// characters that end a paragraph as its paragraph breaks, and no paragraph is longer than a
// continued line may be. This is where frame marks, separators and the rest of what a hostile
// device can send meet a real document; fuzz_decoder leaves the document out for speed.
#include "fuzzinput.h"
#include "receivedtext.h"

#include <QGuiApplication>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzInput input(data, size);

    QTextDocument document;
    document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
    document.setUndoRedoEnabled(false);
    ReceivedText received;
    for (int i = 0; i < input.readCount(); ++i) {
        QTextCursor cursor(&document);
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(received.take(input.read(i)));
    }

    QString expected = ReceivedText().take(input.stream());
    for (QChar &c : expected) {
        if (endsParagraph(c))
            c = QChar::ParagraphSeparator;
    }
    check(document.toRawText() == expected, "the document does not hold the text");
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        check(block.length() - 1 <= ReceivedText::maxLineLength + 1, "a paragraph is too long");
    return 0;
}
