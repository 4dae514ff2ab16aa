#include "console/findbar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

namespace {

// A red tint over the theme's own base colour: light red on a light theme, dark red on a dark
// one, so that the theme's text colour stays readable on it.
QColor tinted(const QColor &base)
{
    constexpr qreal share = 0.3;
    const QColor red(255, 0, 0);
    return QColor::fromRgbF(base.redF() * (1 - share) + red.redF() * share,
            base.greenF() * (1 - share) + red.greenF() * share,
            base.blueF() * (1 - share) + red.blueF() * share);
}

} // namespace

FindBar::FindBar(QWidget *parent)
    : QWidget(parent)
    , field(new QLineEdit(this))
    , nextButton(new QToolButton(this))
    , previousButton(new QToolButton(this))
    , matchCaseBox(new QCheckBox(tr("Match case"), this))
    , regularExpressionBox(new QCheckBox(tr("Regular expression"), this))
    , status(new QLabel(this))
    , notice(new QLabel(this))
    , closeButton(new QToolButton(this))
{
    field->setObjectName(QStringLiteral("findField"));
    field->setMinimumWidth(field->fontMetrics().averageCharWidth() * 20);
    field->setPlaceholderText(tr("Find"));
    nextButton->setObjectName(QStringLiteral("findNextButton"));
    nextButton->setArrowType(Qt::UpArrow);
    nextButton->setToolTip(tr("Next match up (Enter, F3)"));
    nextButton->setAccessibleName(tr("Next match up"));
    previousButton->setObjectName(QStringLiteral("findPreviousButton"));
    previousButton->setArrowType(Qt::DownArrow);
    previousButton->setToolTip(tr("Next match down (Shift+Enter, Shift+F3)"));
    previousButton->setAccessibleName(tr("Next match down"));
    matchCaseBox->setObjectName(QStringLiteral("matchCaseBox"));
    regularExpressionBox->setObjectName(QStringLiteral("regularExpressionBox"));
    status->setObjectName(QStringLiteral("findStatus"));
    notice->setObjectName(QStringLiteral("findNotice"));
    closeButton->setObjectName(QStringLiteral("findCloseButton"));
    closeButton->setIcon(QIcon::fromTheme(
            QStringLiteral("window-close"), style()->standardIcon(QStyle::SP_DialogCloseButton)));
    closeButton->setAutoRaise(true);
    closeButton->setToolTip(tr("Close (Escape)"));
    closeButton->setAccessibleName(tr("Close"));
    // A click on a box leaves the keyboard with the text, where the user goes on typing.
    matchCaseBox->setFocusPolicy(Qt::TabFocus);
    regularExpressionBox->setFocusPolicy(Qt::TabFocus);
    setFocusProxy(field);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(field, 1);
    layout->addWidget(nextButton);
    layout->addWidget(previousButton);
    layout->addWidget(matchCaseBox);
    layout->addWidget(regularExpressionBox);
    layout->addWidget(status);
    layout->addWidget(notice);
    layout->addStretch();
    layout->addWidget(closeButton);

    connect(field, &QLineEdit::textChanged, this, &FindBar::queryEdited);
    connect(matchCaseBox, &QCheckBox::toggled, this, &FindBar::queryEdited);
    connect(regularExpressionBox, &QCheckBox::toggled, this, &FindBar::queryEdited);
    connect(nextButton, &QToolButton::clicked, this, [this] { run(Request::Next); });
    connect(previousButton, &QToolButton::clicked, this, [this] { run(Request::Previous); });
    connect(closeButton, &QToolButton::clicked, this, [this] { run(Request::Close); });
}

QString FindBar::text() const
{
    return field->text();
}

bool FindBar::matchCase() const
{
    return matchCaseBox->isChecked();
}

bool FindBar::regularExpression() const
{
    return regularExpressionBox->isChecked();
}

void FindBar::focusQuery()
{
    field->selectAll();
    field->setFocus();
}

void FindBar::showCount(int index, int total, bool complete, bool gaveUp)
{
    // An invalid pattern searches nothing, and says so until it is changed.
    if (look == Look::InvalidPattern)
        return;
    if (field->text().isEmpty()) {
        status->clear();
        setLook(Look::Plain);
        return;
    }
    QString count;
    if (complete && total == 0 && !gaveUp) {
        status->setText(tr("No matches"));
        setLook(Look::NoMatches);
        return;
    }
    setLook(Look::Plain);
    if (!complete)
        count = tr("Searching…");
    else if (index > 0)
        count = tr("%1 of %2").arg(index).arg(total);
    else if (total == 1)
        count = tr("1 match");
    else
        count = tr("%1 matches").arg(total);
    // Lines the expression engine gave up on may hold matches that are not counted.
    if (gaveUp)
        count = tr("%1; some lines too complex to search").arg(count);
    status->setText(count);
}

void FindBar::showWrappedToBottom()
{
    notice->setText(tr("Wrapped to the bottom"));
}

void FindBar::showWrappedToTop()
{
    notice->setText(tr("Wrapped to the top"));
}

void FindBar::showInvalidPattern(const QString &error)
{
    field->setToolTip(error);
    status->setText(tr("Invalid regular expression"));
    setLook(Look::InvalidPattern);
}

// Every key the bar's widgets leave comes here: the bar's own (the text field leaves Enter, F3 and
// Escape) and all others, which end here, as does the check for a shortcut that comes before each
// key. None may reach the console or the window, which would send it to the device.
bool FindBar::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        run(requestOf(static_cast<QKeyEvent *>(event)));
        Q_FALLTHROUGH();
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

// Tab leaves the keyboard in the field: anywhere else in the window, what is typed goes to the
// device.
bool FindBar::focusNextPrevChild(bool)
{
    return true;
}

void FindBar::changeEvent(QEvent *event)
{
    // The tint is worked out from the theme's colours, so a new theme gets a new tint.
    if (event->type() == QEvent::PaletteChange)
        applyLook();
    QWidget::changeEvent(event);
}

FindBar::Request FindBar::requestOf(const QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F3:
        if (modifiers == Qt::NoModifier)
            return Request::Next;
        if (modifiers == Qt::ShiftModifier)
            return Request::Previous;
        return Request::None;
    case Qt::Key_Escape:
        return modifiers == Qt::NoModifier ? Request::Close : Request::None;
    default:
        return Request::None;
    }
}

void FindBar::run(Request request)
{
    if (request == Request::None)
        return;
    // A wrap reported for the last step says nothing about the next one.
    notice->clear();
    switch (request) {
    case Request::Next:
        emit nextRequested();
        break;
    case Request::Previous:
        emit previousRequested();
        break;
    case Request::Close:
        emit closeRequested();
        break;
    case Request::None:
        break;
    }
}

void FindBar::queryEdited()
{
    notice->clear();
    status->clear();
    field->setToolTip(QString());
    setLook(Look::Plain);
    emit queryChanged(field->text(), matchCase(), regularExpression());
}

void FindBar::setLook(Look newLook)
{
    if (newLook == look)
        return;
    look = newLook;
    applyLook();
}

// "No matches" and an invalid pattern tint the field and set the status in bold, in the theme's
// own text colour.
void FindBar::applyLook()
{
    QFont font = status->font();
    font.setBold(look != Look::Plain);
    status->setFont(font);
    if (look == Look::Plain) {
        // An empty palette lets the field follow the bar's again.
        field->setPalette(QPalette());
        return;
    }
    QPalette colours = palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        colours.setColor(group, QPalette::Base, tinted(colours.color(group, QPalette::Base)));
    field->setPalette(colours);
}
