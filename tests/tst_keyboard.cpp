/*
 * Sends synthetic key events to a window linked to a pseudo-terminal and compares the bytes that
 * arrive at its device end, along with the console's text, scroll position and selection. Each
 * test builds its own LinkedWindow, waits for the state it needs, sends its keys to the focused
 * widget and often ends with a marker key such as z. Bytes keep their order on the link, so
 * whatever stands before the marker came from the keys under test. What the device got is gathered
 * from the start of a test, while the clipboard is shared by all tests and must be set or cleared
 * before it matters.
 */
#include "linkedwindow.h"
#include "testmain.h"

#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QtTest>

// Qt Test runs the private slots as tests and pairs a slot with the one of the same name ending in
// _data, whose rows it then runs one by one. Renaming one of a pair means renaming both.
class KeyboardTest : public QObject
{
    Q_OBJECT

private slots:
    void sendsTypedTextAsUtf8_data();
    void sendsTypedTextAsUtf8();
    void keysWithoutTextSendNothing();
    void controlKeysReachTheDeviceWhateverWasClicked_data();
    void controlKeysReachTheDeviceWhateverWasClicked();
    void nothingIsSentOrQueuedWithoutALink_data();
    void nothingIsSentOrQueuedWithoutALink();
    void terminalKeysAndWhatTheySend_data();
    void terminalKeysAndWhatTheySend();
    void shiftKeysScrollTheConsole();
    void keysGoToTheConsoleOrTheDeviceNeverBoth_data();
    void keysGoToTheConsoleOrTheDeviceNeverBoth();
    void aTextFieldInTheWindowKeepsItsKeys();
    void nothingTypedIntoTheFindBarReachesTheDevice();
    void ctrlShiftCCopiesTheSelection();
    void ctrlShiftVSendsTheClipboardAsTyped_data();
    void ctrlShiftVSendsTheClipboardAsTyped();
    void pasteThatDoesNotFitIsRefusedWhole();
    void keysWaitInOrderWhileTheDeviceDoesNotRead();
    void keysBeyondWhatMayWaitAreDroppedNotTheLink();
};

void KeyboardTest::sendsTypedTextAsUtf8_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << QStringLiteral("a") << QByteArray("a");
    // U+00E9 does not fit in seven bits and becomes two bytes: 0xC3 carries the upper bits 00011,
    // 0xA9 the lower 101001.
    QTest::newRow("e acute") << QStringLiteral("\u00E9") << QByteArray("\xC3\xA9");
    QTest::newRow("euro") << QStringLiteral("\u20AC") << QByteArray("\xE2\x82\xAC");
    // A QString holds this character as two UTF-16 units, D83D and DE00. They have to be encoded
    // together to give the one four-byte sequence; taken one by one they would not be valid UTF-8.
    QTest::newRow("emoji") << QStringLiteral("\U0001F600") << QByteArray("\xF0\x9F\x98\x80");
    // The combining accent goes out as its own two bytes after the a, not merged into a single
    // accented letter. The byte literal is split because b is a hex digit and would otherwise be
    // read as part of the \x81 escape.
    QTest::newRow("composed text") << QStringLiteral("a\u0301b")
                                   << QByteArray("a\xCC\x81"
                                                 "b");
}

void KeyboardTest::sendsTypedTextAsUtf8()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    // Gives the console known text first, so that the later comparison is made against something
    // the device itself sent.
    linked.device.write("shown\n");
    QTRY_VERIFY(consoleText(linked.window).endsWith(QStringLiteral("shown\n")));
    const QString console = consoleText(linked.window);

    linked.type(text);
    QTRY_COMPARE(linked.deviceGot(), bytes);
    // The bytes have reached the device by now and the console is still as it was: typed text is
    // not echoed locally, only what the device sends back would show.
    QCOMPARE(consoleText(linked.window), console);

    // One row is enough to try several separate key presses. The bytes received earlier still
    // count, so the device must hold axyz in the end.
    if (text == QLatin1String("a")) {
        QTest::keyClicks(linked.focused(), QStringLiteral("xyz"));
        QTRY_COMPARE(linked.deviceGot(), bytes + "xyz");
    }
}

void KeyboardTest::keysWithoutTextSendNothing()
{
    LinkedWindow linked;
    QTRY_VERIFY(linked.isLinked());
    for (const Qt::Key key : {Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_Meta})
        QTest::keyClick(linked.focused(), key);
    // Comparing with exactly z proves the silence of the modifier keys: a byte sent by one of them
    // would stand in front of it.
    QTest::keyClick(linked.focused(), 'z');
    QTRY_COMPARE(linked.deviceGot(), QByteArray("z"));
}

void KeyboardTest::controlKeysReachTheDeviceWhateverWasClicked_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("key");
    QTest::addColumn<QByteArray>("bytes");

    // These are keys that widgets like to use themselves: Space presses a focused button and Tab
    // moves the focus on. Enter is expected as a carriage return and Backspace as 0x08.
    const QList<std::tuple<const char *, Qt::Key, QByteArray>> keys = {
            {"space", Qt::Key_Space, " "},
            {"tab", Qt::Key_Tab, "\t"},
            {"enter", Qt::Key_Return, "\r"},
            {"backspace", Qt::Key_Backspace, "\b"},
            {"escape", Qt::Key_Escape, "\x1B"},
    };
    // Crosses four controls with five keys, which makes twenty rows with names such as "tab after
    // checkBox". The control strings are object names, looked up with findChild, so they must
    // match those in the window.
    for (const char *control : {"pushButton_Pause", "pushButton_CLR", "checkBox", "textEdit"}) {
        for (const auto &[name, key, bytes] : keys)
            QTest::addRow("%s after %s", name, control) << control << int(key) << bytes;
    }
}

void KeyboardTest::controlKeysReachTheDeviceWhateverWasClicked()
{
    QFETCH(QString, control);
    QFETCH(int, key);
    QFETCH(QByteArray, bytes);
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    linked.device.write("kept\n");
    QTRY_VERIFY(consoleText(linked.window).endsWith(QStringLiteral("kept\n")));

    // Clicking gives the control the focus; Pause and Black are clicked twice to end as they were.
    auto *widget = linked.window.findChild<QWidget *>(control);
    QVERIFY(widget);
    // A scroll area receives its mouse events through its viewport, so the click must go there,
    // while the focus lands on the console itself, as checked below.
    QWidget *target
            = control == QLatin1String("textEdit") ? console(linked.window)->viewport() : widget;
    QTest::mouseClick(target, Qt::LeftButton);
    if (control == QLatin1String("pushButton_Pause") || control == QLatin1String("checkBox"))
        QTest::mouseClick(target, Qt::LeftButton);
    QCOMPARE(linked.window.focusWidget(), widget);
    // Pausing takes the link down, so after the second click on Pause the link has to come back
    // before a key can be expected to arrive.
    QTRY_VERIFY(linked.isLinked());
    // Taken after the clicks, because the click on CLR empties the console.
    const QString console = consoleText(linked.window);

    QTest::keyClick(linked.focused(), Qt::Key(key));
    QTRY_COMPARE(linked.deviceGot(), bytes);

    // Tab must not have moved the focus, and below, Space must not have toggled the button or the
    // box it was pressed on.
    QCOMPARE(linked.window.focusWidget(), widget);
    QVERIFY(!pauseButton(linked.window)->isChecked());
    QVERIFY(!blackBox(linked.window)->isChecked());
    QCOMPARE(consoleText(linked.window), console);
    QTest::qWait(150); // a tick: the link stays up
    QVERIFY(linked.isLinked());
}

void KeyboardTest::nothingIsSentOrQueuedWithoutALink_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("no device listed") << false;
    QTest::newRow("paused") << true;
}

void KeyboardTest::nothingIsSentOrQueuedWithoutALink()
{
    QFETCH(bool, paused);
    // The flag decides whether the device is listed from the start. The paused row needs a link
    // that it can then take down; the other row must begin without one and lists the device later.
    LinkedWindow linked(paused);
    if (paused) {
        QTRY_VERIFY(linked.isLinked());
        QTest::mouseClick(pauseButton(linked.window), Qt::LeftButton);
    }
    QTRY_COMPARE(statusText(linked.window), QStringLiteral("Disconnected"));
    // The status text alone is not enough: the program must also have closed its end of the
    // terminal, or the keys below might still find an open port.
    QTRY_VERIFY(!linked.device.slaveOpen());

    // Tries the three ways input can take: plain text, a key with a control character, and a
    // paste.
    QTest::keyClicks(linked.focused(), QStringLiteral("lost"));
    QTest::keyClick(linked.focused(), Qt::Key_Return);
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    QTest::keyClick(linked.focused(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);

    if (paused)
        QTest::mouseClick(pauseButton(linked.window), Qt::LeftButton);
    else
        linked.ports.set({linked.device.entry()});
    QTRY_VERIFY(linked.isLinked());
    // Typed only once the link is up. If the earlier input had been queued for the next link, it
    // would arrive ahead of this k and spoil the exact comparison.
    QTest::keyClick(linked.focused(), 'k');
    QTRY_COMPARE(linked.deviceGot(), QByteArray("k"));
    QVERIFY(!consoleText(linked.window).contains(QStringLiteral("lost")));
    QVERIFY(!linked.deviceGot().contains("pasted"));
}

void KeyboardTest::terminalKeysAndWhatTheySend_data()
{
    // The text is what the platform gives the key press; Ctrl+letter gives a control character.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    const int ctrl = Qt::ControlModifier;
    const int ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    const int shift = Qt::ShiftModifier;
    // A control character is the letter's code with only its low five bits kept: C is 0x43 and
    // gives 0x03, V is 0x56 and gives 0x16.
    QTest::newRow("ctrl+c") << int(Qt::Key_C) << ctrl << QStringLiteral("\x03")
                            << QByteArray("\x03");
    QTest::newRow("ctrl+v") << int(Qt::Key_V) << ctrl << QStringLiteral("\x16")
                            << QByteArray("\x16");
    // Comes with the same text as Ctrl+C, so only the modifiers can tell the window that this key
    // belongs to the console and not to the device.
    QTest::newRow("ctrl+shift+c") << int(Qt::Key_C) << ctrlShift << QStringLiteral("\x03")
                                  << QByteArray();
    // Nothing is expected here only because the test clears the clipboard before it sends the key.
    QTest::newRow("ctrl+shift+v, empty clipboard")
            << int(Qt::Key_V) << ctrlShift << QStringLiteral("\x16") << QByteArray();
    QTest::newRow("shift+page up") << int(Qt::Key_PageUp) << shift << QString() << QByteArray();
    QTest::newRow("shift+end") << int(Qt::Key_End) << shift << QString() << QByteArray();
    QTest::newRow("shift+a") << int(Qt::Key_A) << shift << QStringLiteral("A") << QByteArray("A");
    // The keys without text send what xterm sends.
    const int none = Qt::NoModifier;
    const int alt = Qt::AltModifier;
    // A held modifier shows as a number in the sequence: 1, plus 1 for Shift, 2 for Alt or 4 for
    // Ctrl. Ctrl+Up thus turns ESC [ A into ESC [ 1;5 A, and Ctrl+Delete turns ESC [ 3 ~ into ESC
    // [ 3;5 ~. F1 also changes its form, from ESC O P to ESC [ 1;5 P. The keypad modifier is not
    // counted.
    const struct
    {
        const char *name;
        Qt::Key key;
        int modifiers;
        // Text given with the key press does not decide alone what is sent: Delete comes with
        // 0x7F, yet its escape sequence is expected.
        const char *text;
        const char *bytes;
    } keys[] = {
            {"up", Qt::Key_Up, none, "", "\x1b[A"},
            {"down", Qt::Key_Down, none, "", "\x1b[B"},
            {"right", Qt::Key_Right, none, "", "\x1b[C"},
            {"left", Qt::Key_Left, none, "", "\x1b[D"},
            {"left on the keypad", Qt::Key_Left, Qt::KeypadModifier, "", "\x1b[D"},
            {"home", Qt::Key_Home, none, "", "\x1b[H"},
            {"end", Qt::Key_End, none, "", "\x1b[F"},
            {"insert", Qt::Key_Insert, none, "", "\x1b[2~"},
            {"delete", Qt::Key_Delete, none, "\x7f", "\x1b[3~"},
            {"page up", Qt::Key_PageUp, none, "", "\x1b[5~"},
            {"page down", Qt::Key_PageDown, none, "", "\x1b[6~"},
            {"F1", Qt::Key_F1, none, "", "\x1bOP"},
            {"F4", Qt::Key_F4, none, "", "\x1bOS"},
            {"F5", Qt::Key_F5, none, "", "\x1b[15~"},
            {"F6", Qt::Key_F6, none, "", "\x1b[17~"},
            {"F10", Qt::Key_F10, none, "", "\x1b[21~"},
            {"F11", Qt::Key_F11, none, "", "\x1b[23~"},
            {"F12", Qt::Key_F12, none, "", "\x1b[24~"},
            {"ctrl+up", Qt::Key_Up, ctrl, "", "\x1b[1;5A"},
            {"ctrl+left", Qt::Key_Left, ctrl, "", "\x1b[1;5D"},
            {"shift+up", Qt::Key_Up, shift, "", "\x1b[1;2A"},
            {"alt+right", Qt::Key_Right, alt, "", "\x1b[1;3C"},
            {"ctrl+delete", Qt::Key_Delete, ctrl, "", "\x1b[3;5~"},
            {"ctrl+F1", Qt::Key_F1, ctrl, "", "\x1b[1;5P"},
            {"shift+F5", Qt::Key_F5, shift, "", "\x1b[15;2~"},
            {"backspace", Qt::Key_Backspace, none, "\b", "\b"},
            {"enter", Qt::Key_Return, none, "\r", "\r"},
    };
    for (const auto &k : keys) {
        // The expected bytes are read as a C string up to the first zero byte, so a key that sends
        // 0x00 cannot be described in this table.
        QTest::newRow(k.name) << int(k.key) << k.modifiers << QString::fromLatin1(k.text)
                              << QByteArray(k.bytes);
    }
}

void KeyboardTest::terminalKeysAndWhatTheySend()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    // The clipboard outlives a single test, and text left in it would be sent by the Ctrl+Shift+V
    // row.
    QGuiApplication::clipboard()->clear();

    // sendKeyEvent takes the text separately from the key, so the row can state exactly what a
    // platform would deliver with it.
    QTest::sendKeyEvent(
            QTest::Click, linked.focused(), Qt::Key(key), text, Qt::KeyboardModifiers(modifiers));
    linked.type(QStringLiteral("z")); // nothing sent before it can arrive after it
    // Waits for the marker first and compares the whole afterwards, so that surplus bytes show up
    // as well. This relies on no row expecting bytes that themselves end in z.
    QTRY_VERIFY(linked.deviceGot().endsWith('z'));
    QCOMPARE(linked.deviceGot(), bytes + 'z');
    QVERIFY(linked.isLinked());
}

void KeyboardTest::shiftKeysScrollTheConsole()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    QByteArray lines;
    // Far more lines than the window shows, since the steps below need at least two pages to
    // scroll up; with less the bar would stop at 0 and the page sums would not come out.
    for (int i = 0; i < 200; ++i)
        lines += "line " + QByteArray::number(i) + '\n';
    linked.device.write(lines);
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("line 199\n")));
    QScrollBar *bar = console(linked.window)->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
    const int bottom = bar->maximum();
    const auto press
            = [&](Qt::Key key) { QTest::keyClick(linked.focused(), key, Qt::ShiftModifier); };

    press(Qt::Key_PageUp);
    QCOMPARE(bar->value(), bottom - bar->pageStep());
    press(Qt::Key_PageUp);
    QCOMPARE(bar->value(), bottom - 2 * bar->pageStep());
    press(Qt::Key_PageDown);
    QCOMPARE(bar->value(), bottom - bar->pageStep());
    press(Qt::Key_Home);
    QCOMPARE(bar->value(), 0);

    // Up at the top, the view stays while the device talks; Shift+End follows it again.
    linked.device.write("more\n");
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("more\n")));
    QCOMPARE(bar->value(), 0);
    press(Qt::Key_End);
    // Compared with the current maximum, not with the value saved in bottom, because the line that
    // arrived meanwhile may have made the range longer.
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(showsTheEnd(console(linked.window)));
    linked.device.write("and more\n");
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("and more\n")));
    QVERIFY(showsTheEnd(console(linked.window)));

    linked.type(QStringLiteral("z"));
    // Exactly z also means that none of the Shift keys pressed above was sent to the device.
    QTRY_COMPARE(linked.deviceGot(), QByteArray("z"));
}

// In each row exactly one side acts: either the console does and the expected bytes are empty, or
// bytes are expected and the console stays still. A new row has to keep to that.
void KeyboardTest::keysGoToTheConsoleOrTheDeviceNeverBoth_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("consoleActs");
    const int shift = Qt::ShiftModifier;
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("shift+page up")
            << int(Qt::Key_PageUp) << shift << QString() << QByteArray() << true;
    QTest::newRow("shift+page down")
            << int(Qt::Key_PageDown) << shift << QString() << QByteArray() << true;
    QTest::newRow("shift+home") << int(Qt::Key_Home) << shift << QString() << QByteArray() << true;
    QTest::newRow("shift+end") << int(Qt::Key_End) << shift << QString() << QByteArray() << true;
    QTest::newRow("ctrl+shift+c") << int(Qt::Key_C) << (ctrl | shift) << QStringLiteral("\x03")
                                  << QByteArray() << true;
    QTest::newRow("ctrl+c") << int(Qt::Key_C) << ctrl << QStringLiteral("\x03")
                            << QByteArray("\x03") << false;
    QTest::newRow("shift+p") << int(Qt::Key_P) << shift << QStringLiteral("P") << QByteArray("P")
                             << false;
    QTest::newRow("space") << int(Qt::Key_Space) << 0 << QStringLiteral(" ") << QByteArray(" ")
                           << false;
}

// The console acts by scrolling or by copying its selection.
void KeyboardTest::keysGoToTheConsoleOrTheDeviceNeverBoth()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, consoleActs);
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    linked.device.write(earlierLines());
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("earlier line 99\n")));
    Console *edit = console(linked.window);
    QScrollBar *bar = edit->verticalScrollBar();
    const qint64 first = edit->scrollback().firstLine();
    // Gives Ctrl+Shift+C something to copy. The selected text has to differ from the word put on
    // the clipboard below, or the copy would go unnoticed.
    edit->select({first, 0}, {first, 7});
    bar->setSliderPosition(bar->maximum() / 2); // somewhere to scroll from either way
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // Read last, so that any scrolling caused by the selection or the slider is not taken for an
    // effect of the key.
    const int view = bar->value();

    QTest::sendKeyEvent(
            QTest::Click, linked.focused(), Qt::Key(key), text, Qt::KeyboardModifiers(modifiers));
    linked.type(QStringLiteral("z")); // nothing sent before it can arrive after it
    QTRY_VERIFY(linked.deviceGot().endsWith('z'));
    QCOMPARE(linked.deviceGot(), bytes + 'z');
    // Checked after the marker has arrived, so typing z must not scroll the console either: in the
    // rows where the console stays still that would count as acting.
    const bool acted = bar->value() != view
            || QGuiApplication::clipboard()->text() != QLatin1String("before");
    QCOMPARE(acted, consoleActs);
}

// A text field in the window, as the find bar's, gets what is typed into it; none of it goes to
// the device or works the console, also keys the field has no use for.
void KeyboardTest::aTextFieldInTheWindowKeepsItsKeys()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    linked.device.write(earlierLines());
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("earlier line 99\n")));
    QScrollBar *bar = console(linked.window)->verticalScrollBar();
    const int view = bar->value();
    // Made a child of the console on purpose: Qt passes a key event that a widget ignores on to
    // its parent, so keys the field has no use for could reach the console this way.
    auto *field = new QLineEdit(console(linked.window));
    field->show();
    field->setFocus();
    QCOMPARE(linked.focused(), field);

    QTest::keyClicks(linked.focused(), QStringLiteral("boot"));
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_F5})
        QTest::keyClick(linked.focused(), key);
    // With the console focused, this key scrolls a page up and the next one sends 0x03. Here
    // neither may happen.
    QTest::keyClick(linked.focused(), Qt::Key_PageUp, Qt::ShiftModifier);
    QTest::keyClick(linked.focused(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(field->text(), QStringLiteral("boot"));
    QCOMPARE(bar->value(), view);

    // Clicking the console takes the focus away from the field, after which typing goes to the
    // device again; the exact z then covers all the keys typed before.
    QTest::mouseClick(console(linked.window)->viewport(), Qt::LeftButton);
    QCOMPARE(linked.focused(), console(linked.window));
    linked.type(QStringLiteral("z"));
    QTRY_COMPARE(linked.deviceGot(), QByteArray("z"));
}

// The find bar opens from the keyboard and takes every key typed into it; Escape gives the
// keyboard back to the device. Ctrl+F is the device's.
void KeyboardTest::nothingTypedIntoTheFindBarReachesTheDevice()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    linked.device.write("boot ok\r\nuart:~$ ");
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("uart:~$ ")));
    QTest::keyClick(linked.focused(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    auto *field = linked.window.findChild<QLineEdit *>(QStringLiteral("findField"));
    QVERIFY(field);
    QCOMPARE(linked.focused(), field);

    QTest::keyClicks(linked.focused(), QStringLiteral("boot"));
    // The text written above holds boot only once, so the selection can be expected to be the same
    // after the keys below, whichever way they search.
    QTRY_COMPARE(console(linked.window)->selectedText(), QStringLiteral("boot"));
    const QList<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys = {{Qt::Key_Return, {}},
            {Qt::Key_Return, Qt::ShiftModifier}, {Qt::Key_F3, {}}, {Qt::Key_Up, {}},
            {Qt::Key_PageUp, {}}, {Qt::Key_C, Qt::ControlModifier}, {Qt::Key_Tab, {}}};
    // The focused widget is asked for anew at each key, so if one of them moved the focus away,
    // the next would go to the new place and could reach the device.
    for (const auto &[key, modifiers] : keys)
        QTest::keyClick(linked.focused(), key, modifiers);
    QCOMPARE(field->text(), QStringLiteral("boot"));
    QTest::keyClick(linked.focused(), Qt::Key_Escape);
    QVERIFY(!field->isVisible());
    // Closing the bar leaves the match selected.
    QCOMPARE(console(linked.window)->selectedText(), QStringLiteral("boot"));

    // F is the sixth letter, so Ctrl+F carries 0x06. It goes to whatever has the focus after
    // Escape, and must arrive as that byte without opening the bar.
    QTest::sendKeyEvent(
            QTest::Click, linked.focused(), Qt::Key_F, QStringLiteral("\x06"), Qt::ControlModifier);
    linked.type(QStringLiteral("z"));
    QTRY_VERIFY(linked.deviceGot().endsWith('z'));
    QCOMPARE(linked.deviceGot(), QByteArray("\x06z"));
}

void KeyboardTest::ctrlShiftCCopiesTheSelection()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    // Coloured in the middle: the copy gets the text without the colours' escape sequences.
    linked.device.write("alpha \x1b[31mbe\x1b[1;32mta\x1b[0m gamma\n");
    QTRY_VERIFY(linked.text().endsWith(QStringLiteral("alpha beta gamma\n")));
    Console *edit = console(linked.window);
    const Scrollback &store = edit->scrollback();
    const int beta = int(linked.text().indexOf(QStringLiteral("beta")));
    // Offsets in the whole text are turned into positions in the store. The end is exclusive: beta
    // has four letters, so beta + 4 is the position just behind the last one.
    edit->select(store.positionAt(beta), store.positionAt(beta + 4));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    QTest::sendKeyEvent(QTest::Click, linked.focused(), Qt::Key_C, QStringLiteral("\x03"),
            Qt::ControlModifier | Qt::ShiftModifier);
    // Compared without waiting, so the copy must be done by the time the key event has been
    // handled.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("beta"));
    linked.type(QStringLiteral("z"));
    QTRY_COMPARE(linked.deviceGot(), QByteArray("z"));
}

void KeyboardTest::ctrlShiftVSendsTheClipboardAsTyped_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("text") << QStringLiteral("status") << QByteArray("status");
    QTest::newRow("line feeds") << QStringLiteral("a\nb\n") << QByteArray("a\rb\r");
    QTest::newRow("cr lf") << QStringLiteral("a\r\nb") << QByteArray("a\rb");
    QTest::newRow("lone cr") << QStringLiteral("a\rb") << QByteArray("a\rb");
    // CR LF counts as one line end, and so does a lone LF or CR. Here CR LF and LF give two
    // carriage returns after a, then CR and CR LF give two after b; the empty lines survive.
    QTest::newRow("empty lines") << QStringLiteral("a\r\n\nb\r\r\n") << QByteArray("a\r\rb\r\r");
    QTest::newRow("utf-8") << QStringLiteral("\u00E9\u20AC\U0001F600")
                           << QByteArray("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

void KeyboardTest::ctrlShiftVSendsTheClipboardAsTyped()
{
    QFETCH(QString, clipboard);
    QFETCH(QByteArray, bytes);
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    QGuiApplication::clipboard()->setText(clipboard);

    QTest::sendKeyEvent(QTest::Click, linked.focused(), Qt::Key_V, QStringLiteral("\x16"),
            Qt::ControlModifier | Qt::ShiftModifier);
    linked.type(QStringLiteral("z"));
    QTRY_VERIFY(linked.deviceGot().endsWith('z'));
    QCOMPARE(linked.deviceGot(), bytes + 'z');
}

void KeyboardTest::pasteThatDoesNotFitIsRefusedWhole()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    // One byte more than 1 MB. The letter p takes one byte in UTF-8, so characters and bytes are
    // the same number here.
    QGuiApplication::clipboard()->setText(QString(1024 * 1024 + 1, QLatin1Char('p')));

    QTest::keyClick(linked.focused(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QMessageBox *box = nullptr;
    // The key click above has to return while the box is still open. A box run in an event loop of
    // its own would hold the test there, with nobody to close it.
    QTRY_VERIFY((box = linked.window.findChild<QMessageBox *>()) && box->isVisible());
    // The box must name the full size, written with the digit grouping of the current locale, so
    // the test formats the number the same way instead of spelling it out.
    QVERIFY2(box->text().contains(QLocale().toString(1024 * 1024 + 1)), qPrintable(box->text()));
    QVERIFY(linked.isLinked());
    box->accept();

    linked.type(QStringLiteral("z"));
    QTRY_COMPARE(linked.deviceGot(), QByteArray("z"));
}

namespace {

// Reads what the device was sent until nothing more waits on the way, in the program or the tty.
QByteArray drain(LinkedWindow &linked)
{
    QByteArray before;
    // A time-out shows in what the caller compares next.
    static_cast<void>(QTest::qWaitFor(
            [&] {
                const QByteArray now = linked.deviceGot();
                // Both conditions are needed. An empty port buffer says nothing of bytes still in
                // the tty, and an unchanged count may only mean that the port has not written on
                // yet. The port is checked for null because the link may be gone.
                const bool settled = now.size() == before.size() && linked.port()
                        && linked.port()->bytesToWrite() == 0;
                before = now;
                return settled;
            },
            30000));
    return linked.deviceGot();
}

} // namespace

void KeyboardTest::keysWaitInOrderWhileTheDeviceDoesNotRead()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    QSerialPort *port = linked.port();
    // Records every change of the status text, so a link that dropped and came back between two
    // checks would still be noticed.
    QSignalSpy status(linked.window.statusBar(), &QStatusBar::messageChanged);
    QVERIFY(status.isValid());

    // Fills the tty until the port has to keep bytes back; the returned text is the start of what
    // the device must get in the end.
    QByteArray typed = typeUntilBytesWait(linked.window);
    QVERIFY(port->bytesToWrite() > 0);
    for (const char *key : {"1", "2", "3"})
        linked.type(QString::fromLatin1(key));
    typed += "123";
    QTest::qWait(300); // ticks go by while the device still does not read

    QVERIFY(linked.isLinked());
    // The same port object as before means that the link was not quietly reopened.
    QCOMPARE(linked.port(), port);
    QCOMPARE(status.count(), 0);
    const QByteArray got = drain(linked);
    // The sizes are compared first, since they make a short and readable message when bytes are
    // missing.
    QCOMPARE(got.size(), typed.size());
    QVERIFY(got == typed);
    QVERIFY(status.isEmpty());
}

void KeyboardTest::keysBeyondWhatMayWaitAreDroppedNotTheLink()
{
    LinkedWindow linked;
    QVERIFY(linked.waitUntilLinked());
    QSerialPort *port = linked.port();

    // 40 keys of 64 KB each, every one of its own letter, while the device reads nothing.
    QList<QByteArray> keys;
    for (int i = 0; i < 40; ++i) {
        // Runs from A to h, so each character is one byte in UTF-8 and a key is exactly 65536
        // bytes. All 40 together come to 2.5 MB.
        keys.append(QByteArray(64 * 1024, char('A' + i)));
        linked.type(QString::fromLatin1(keys.last()));
    }
    // 1 MB is room for 16 such keys; the port may not hold more than that while the device is not
    // reading.
    QVERIFY(port->bytesToWrite() <= 1024 * 1024);
    QVERIFY(linked.isLinked());

    // What arrives is whole keys in the order typed; those that did not fit are gone.
    const QByteArray got = drain(linked);
    QByteArray expected;
    for (const QByteArray &key : keys) {
        // Adds whole keys until they are at least as long as what arrived. Had a key been cut, say
        // at 1,000,000 bytes, this would stop at 16 keys or 1,048,576 bytes and the sizes would
        // differ. It also requires that no later key was taken after one was dropped.
        if (expected.size() >= got.size())
            break;
        expected += key;
    }
    QCOMPARE(got.size(), expected.size());
    QVERIFY(got == expected);
    // Fewer than 20 of the 40 keys came through, which shows that the limit did take effect.
    QVERIFY2(got.size() < 20 * 64 * 1024, qPrintable(QString::number(got.size())));

    QCOMPARE(linked.port(), port);
    // With the backlog gone there is room again, so a new key must get through. Z is also the 26th
    // letter of the series, but the check above rules out that one having arrived.
    linked.type(QStringLiteral("Z"));
    QTRY_VERIFY(linked.deviceGot().endsWith('Z'));
    QVERIFY(linked.isLinked());
}

// The moc output is included below because the class with Q_OBJECT is declared in this source file
// and not in a header.
VESK_TEST_MAIN(KeyboardTest)
#include "tst_keyboard.moc"
