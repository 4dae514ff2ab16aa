// Renders the window as it looks with a device linked and talking, for the README.
// Usage: vesk-screenshot OUTPUT.png [--black] [--tabs]
//   --tabs: two more devices, one of them pulled out, each in its tab
#include "linkedwindow.h"
#include "testmain.h"

#include <QApplication>
#include <QTest>

// Drives a real window through a pseudo-terminal, then saves a grab of it to the path in the first
// argument, which must precede the options. Each wait runs the event loop so the window can take
// in what was written or listed before the next step. Exits with 2 without a path, 1 if linking or
// saving fails.
int main(int argc, char *argv[])
{
    prepareTestApplication();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;

    LinkedWindow linked;
    if (!linked.waitUntilLinked())
        return 1;
    PtyDevice &device = linked.device;

    QTest::qWait(300);
    device.write("Vesk bootloader 2.4.1\r\nflash: 512 KiB, ram: 64 KiB\r\nstarting application\r\n"
                 "\x1b[0;32mI (312) app: sensors ready\x1b[0m\r\n"
                 "\x1b[0;33mW (318) adc: channel 2 reads near zero\x1b[0m\r\n"
                 "\x1b[0;31mE (325) i2c: no ack from 0x48\x1b[0m\r\n");
    QTest::qWait(300);
    // The literal is split before C because a hex escape would take that letter as another digit.
    device.write("adc0=1023 adc1=0512 adc2=0007 temp=23.5\xC2\xB0"
                 "C\r\nadc0=1022 adc1=0513 adc2=0007 temp=23.5\xC2\xB0"
                 "C\r\n");
    QTest::qWait(300);
    device.write("> status\r\nuptime 00:00:03, errors 0\r\n> ");
    // Declared outside the branch so that both pseudo-terminals stay open until the grab.
    PtyDevice second;
    PtyDevice third;
    if (args.contains(QStringLiteral("--tabs"))) {
        const PortEntry first = linked.ports.ports.first();
        const PortEntry secondEntry = second.entry(first.description, QStringLiteral("3A0021"));
        linked.ports.set(
                {first, secondEntry, third.entry(first.description, QStringLiteral("3A0022"))});
        QTest::qWait(300);
        second.write("radio: link up, rssi -61 dBm\r\n");
        // Leaving the third entry out is what pulls it; its pseudo-terminal stays open.
        linked.ports.set({first, secondEntry});
    }
    if (args.contains(QStringLiteral("--black")))
        blackBox(linked.window)->setChecked(true);
    QTest::qWait(300);
    return linked.window.grab().save(args.at(1)) ? 0 : 1;
}
