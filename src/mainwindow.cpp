#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "console/console.h"
#include "console/warning.h"
#include "devicetab.h"
#include "devicetabs.h"
#include "link/devicelink.h"
#include "link/terminalkeys.h"
#include "log/consolelog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QUrl>

#include <cstring>
#include <utility>

namespace {

const QString deviceDescription = QStringLiteral("Vesk Virtual Com Port");
constexpr int tickIntervalMs = 100;

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : MainWindow(new SystemPortList, parent)
{
    portList->setParent(this);
}

MainWindow::MainWindow(PortList *ports, QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , portList(ports)
{
    connect(portList, &PortList::changed, this, &MainWindow::portListChanged);
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Vesk Debug"));
    logs.setEnabled(keepsLogs());
    setupAppearance();
    setupLog();
    setupTabs();
    startTimer(tickIntervalMs, Qt::CoarseTimer);

    // The window is a terminal: every key goes to the device, whichever control was clicked
    // last. Left to the controls, Space would press the focused button again and Tab would move
    // the focus instead of being sent. The mouse still works the controls and selects text. The
    // keys are looked at on their way to any widget of the window, also one made later.
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow()
{
    // The links end, and their logs with them, while the writer and the read turns are there.
    delete tabs;
    delete ui;
}

void MainWindow::setupAppearance()
{
    normalPalette = ui->textEdit->palette();

    blackPalette = palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        blackPalette.setBrush(group, QPalette::Base, QBrush(Qt::black, Qt::SolidPattern));
        blackPalette.setBrush(group, QPalette::Text, QBrush(QColor(0, 255, 0), Qt::SolidPattern));
    }

    consoleFont = QFont(QStringLiteral("Courier"), 10, QFont::Bold, false);
    // Machines without a Courier still get a fixed-width face, so columns of device output line up.
    consoleFont.setStyleHint(QFont::TypeWriter);
}

// The consoles are the pages of the devices' tabs; the form's console is the first, waiting for the
// first device.
void MainWindow::setupTabs()
{
    lookAsTheOthers(ui->textEdit);
    const int at = ui->verticalLayout_2->indexOf(ui->textEdit);
    ui->verticalLayout_2->removeWidget(ui->textEdit);
    tabs = new DeviceTabs(ui->textEdit, &reads, &logs, &memory, this);
    ui->verticalLayout_2->insertWidget(at, tabs);
    connect(tabs, &DeviceTabs::consoleAdded, this, &MainWindow::lookAsTheOthers);
    connect(tabs, &DeviceTabs::shownStateChanged, this, &MainWindow::showShownState);
    connect(tabs, &QTabWidget::currentChanged, this, [this] {
        // Pause shows the shown device's state, set without counting as a click.
        const QSignalBlocker quiet(ui->pushButton_Pause);
        ui->pushButton_Pause->setChecked(tabs->shown()->link()->isPaused());
        showShownState();
    });
    // Pause is the shown device's: it takes effect at the next look at the port list.
    connect(ui->pushButton_Pause, &QPushButton::toggled, this,
            [this](bool on) { tabs->shown()->link()->setPaused(on); });
}

// A console in the window's colours and font, with the log's actions in its menu.
void MainWindow::lookAsTheOthers(Console *console)
{
    console->setFont(consoleFont);
    console->setPalette(ui->checkBox->isChecked() ? blackPalette : normalPalette);
    console->addMenuActions({keepLogAction, openLogFolderAction});
}

// The status bar shows the shown device's link, the memory of its console and its log. It says
// nothing until the first look at the port list.
void MainWindow::showShownState()
{
    if (looked)
        showLinkState();
    showDropped();
    showLogProblem();
}

void MainWindow::showLinkState()
{
    const DeviceLink *link = tabs->shown()->link();
    ui->statusbar->showMessage(
            link->isConnected() ? QStringLiteral("Connected") : QStringLiteral("Disconnected"));
    ui->statusbar->setToolTip(link->whyNotOpen());
}

// The log of every link, and what the window shows of it and of the consoles' memory: the
// notices in the status bar, and Keep a Log and Open Log Folder in each console's menu.
void MainWindow::setupLog()
{
    droppedNotice = new QLabel(tr("Oldest text dropped"), this);
    droppedNotice->setObjectName(QStringLiteral("droppedNotice"));
    droppedNotice->hide();
    statusBar()->addPermanentWidget(droppedNotice);
    notLogging = new QLabel(tr("Not logging"), this);
    notLogging->setObjectName(QStringLiteral("notLogging"));
    notLogging->hide();
    statusBar()->addPermanentWidget(notLogging);

    keepLogAction = new QAction(tr("Keep a &Log"), this);
    keepLogAction->setObjectName(QStringLiteral("keepLogAction"));
    keepLogAction->setCheckable(true);
    keepLogAction->setChecked(logs.isEnabled());
    connect(keepLogAction, &QAction::toggled, this, &MainWindow::keepLogs);
    openLogFolderAction = new QAction(tr("Open &Log Folder"), this);
    connect(openLogFolderAction, &QAction::triggered, this, &MainWindow::openLogFolder);
}

// Keep a Log is for all devices, and remembered across runs.
void MainWindow::keepLogs(bool keep)
{
    logs.setEnabled(keep);
    setKeepsLogs(keep);
    if (!keep) {
        for (DeviceTab *tab : tabs->all())
            tab->log()->loggingTurnedOff();
    }
    showDropped(); // where dropped text is
}

void MainWindow::showDropped()
{
    const qint64 lines = tabs->shown()->console()->scrollback().droppedLines();
    droppedNotice->setVisible(lines > 0);
    const QString where = logs.isEnabled()
            ? tr("The log has every line of the device's: %1").arg(logFolder())
            : tr("Keep a Log is off, so they are not kept anywhere.");
    droppedNotice->setToolTip(tr("%L1 of the oldest lines went to keep the console within its "
                                 "memory.\n%2")
                                      .arg(lines)
                                      .arg(where));
}

void MainWindow::showLogProblem()
{
    const QString problem = tabs->shown()->log()->problem();
    notLogging->setVisible(!problem.isEmpty());
    notLogging->setToolTip(problem.isEmpty()
                    ? QString()
                    : tr("The console's text is not being kept in a log: %1\nLogging starts "
                         "again with the next link.")
                              .arg(problem));
}

// Made if it is not there yet, so that the file manager has something to show.
void MainWindow::openLogFolder()
{
    const QString folder = logFolder();
    QByteArray failedAt;
    const int error = makeLogFolders(QFile::encodeName(folder), &failedAt);
    if (error != 0) {
        showWarning(this,
                tr("The log folder %1 cannot be made: %2.")
                        .arg(QFile::decodeName(failedAt), QString::fromLocal8Bit(strerror(error))));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        showWarning(this, tr("No program opened the log folder %1.").arg(folder));
}

void MainWindow::on_pushButton_CLR_clicked()
{
    tabs->shown()->clear();
}

void MainWindow::on_checkBox_stateChanged(int arg1)
{
    for (DeviceTab *tab : tabs->all())
        tab->console()->setPalette(arg1 != 0 ? blackPalette : normalPalette);
}

// The window is a terminal: every key goes to the device, whichever control was clicked last,
// but for the console's own keys. A text field in the window (the find field) keeps its keys, and
// none of them goes on to the device or the console, also where the field leaves one unused.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return QMainWindow::eventFilter(watched, event);
    const auto *widget = qobject_cast<const QWidget *>(watched);
    if (!widget || widget->window() != this)
        return QMainWindow::eventFilter(watched, event);
    // A key the field leaves unused may still work the bar around it (Enter steps to the next
    // match), but never the console or the window. Ctrl+Shift+C copies the console's selection
    // from the field too: there it is the match found.
    QWidget *focus = focusWidget();
    Console *console = tabs->shown()->console();
    if (focus && focus->testAttribute(Qt::WA_InputMethodEnabled)) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (watched == focus && event->type() == QEvent::KeyPress && key->key() == Qt::Key_C
                && (key->modifiers() & ~Qt::KeypadModifier)
                        == (Qt::ControlModifier | Qt::ShiftModifier)) {
            console->runKey(key);
            return true;
        }
        return qobject_cast<const Console *>(watched) || watched == this;
    }
    if (event->type() == QEvent::KeyPress)
        keyPressEvent(static_cast<QKeyEvent *>(event));
    return true;
}

// Keys and pastes go to the device whose tab is shown. Ctrl+Shift+PageUp and PageDown move
// between the tabs, as in a browser or a terminal with tabs; Ctrl+Shift+W closes the tab shown
// when its device is away, as its close button does, and goes to the device otherwise.
void MainWindow::keyPressEvent(QKeyEvent *event)
{
    event->accept();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier)
            && (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown)) {
        tabs->showNext(event->key() == Qt::Key_PageUp ? -1 : 1);
        return;
    }
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_W) {
        // Held down, the key that closed a tab closes no more, nor types into the device of the
        // tab shown next.
        if (event->isAutoRepeat() && closeKeyHeld)
            return;
        closeKeyHeld = tabs->closeShownIfAway();
        if (closeKeyHeld)
            return;
    }
    if (tabs->shown()->console()->runKey(event))
        return;
    if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_V)
        pasteToDevice();
    else
        tabs->shown()->link()->send(terminalBytes(event->key(), modifiers, event->text()), true);
}

// The clipboard's text goes to the device as if it were typed, each line end as the carriage
// return that Enter sends. It is sent whole or not at all.
void MainWindow::pasteToDevice()
{
    DeviceLink *link = tabs->shown()->link();
    if (!link->isConnected())
        return;
    QString text = QGuiApplication::clipboard()->text();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
    text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    const QByteArray bytes = text.toUtf8();
    if (!link->send(bytes, true)) {
        showWarning(this,
                tr("The clipboard's text was not sent. At %L1 bytes it is more than the %L2 "
                   "bytes that may wait for the device now (1 MB while the device reads "
                   "nothing).")
                        .arg(bytes.size())
                        .arg(link->roomToSend()));
    }
}

void MainWindow::timerEvent(QTimerEvent *)
{
    superviseLinks();
}

// A reported change is looked at right away instead of at the next tick, so a device that is
// plugged in links without waiting for a tick to come round. Reports in a row make one look, and
// none is made before the first tick.
void MainWindow::portListChanged()
{
    if (std::exchange(portListStale, true))
        return;
    QMetaObject::invokeMethod(
            this,
            [this] {
                if (portListStale)
                    superviseLinks();
            },
            Qt::QueuedConnection);
}

// One supervision tick: look at the port list, and open, keep or end each device's link.
void MainWindow::superviseLinks()
{
    scanPorts();
    QList<PortEntry> devices;
    for (const PortEntry &entry : std::as_const(knownPorts)) {
        if (entry.description == deviceDescription)
            devices.append(entry);
    }
    tabs->placeDevices(devices);
    if (!std::exchange(looked, true))
        showLinkState();
}

void MainWindow::scanPorts()
{
    // Fetching the system's list costs milliseconds and opens some of the machine's ports, so it
    // is fetched again only after a port may have come, gone or changed.
    if (portListStale || !portList->reportsChanges()) {
        portListStale = false;
        knownPorts = portList->fetch();
    }
}
