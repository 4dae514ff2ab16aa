#ifndef WARNING_H
#define WARNING_H

#include <QCoreApplication>
#include <QMessageBox>
#include <QString>
#include <QWidget>

// Tells the user of a problem without blocking the window: the link and the console go on while
// the message shows.
inline void showWarning(QWidget *parent, const QString &message)
{
    auto *box = new QMessageBox(QMessageBox::Warning,
            QCoreApplication::translate("MainWindow", "Vesk Debug"), message, QMessageBox::Ok,
            parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

#endif // WARNING_H
