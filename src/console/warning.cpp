/*
 * Opens a message box that deletes itself once closed, so the caller has no pointer to keep.
 */
#include "console/warning.h"

#include <QMessageBox>

void showWarning(QWidget *parent, const QString &message)
{
    auto *box = new QMessageBox(
            QMessageBox::Warning, QStringLiteral("Vesk Debug"), message, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
