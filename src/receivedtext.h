#ifndef RECEIVEDTEXT_H
#define RECEIVEDTEXT_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QStringDecoder>
#else
#include <memory>
class QTextDecoder;
#endif

// Turns what the device sends into console text: its bytes decoded as one UTF-8 stream, so that
// a character split across two reads arrives whole; carriage returns and zero bytes dropped; and
// a line that runs past maxLineLength characters continued in a new paragraph.
class ReceivedText
{
public:
    static constexpr int maxLineLength = 4096;

    ReceivedText();
    ~ReceivedText();
    ReceivedText(const ReceivedText &) = delete;
    ReceivedText &operator=(const ReceivedText &) = delete;

    // The text for the next bytes of the stream.
    QString take(const QByteArray &bytes);
    // A new link is a new stream: no half character carries over from the last one.
    void restartStream();
    // The console was emptied, so the next text starts a line.
    void startNewLine() { lineLength = 0; }

private:
    void appendBrokenIntoLines(QString &out, const QString &text);

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QStringDecoder decoder{QStringDecoder::Utf8};
#else
    std::unique_ptr<QTextDecoder> decoder;
#endif
    int lineLength = 0; // characters since the device's last line break
};

#endif // RECEIVEDTEXT_H
