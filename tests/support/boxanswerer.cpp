/*
 * A 10 ms timer polls for the active modal message box. Each visible box has its text and title
 * recorded and is answered with the next queued button; the last answer repeats for every later
 * box.
 */
#include "boxanswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMetaEnum>

BoxAnswerer::BoxAnswerer(QMessageBox::StandardButton answer, QObject *parent)
    : QObject(parent)
    , answers{answer}
{
    connect(&timer, &QTimer::timeout, this, &BoxAnswerer::poll);
    timer.start(10);
}

void BoxAnswerer::setAnswers(const QStringList &buttons)
{
    answers.clear();
    for (const QString &name : buttons) {
        const QByteArray key = name.toLatin1();
        const QMetaObject &box = QMessageBox::staticMetaObject;
        // Names are looked up in QMessageBox's StandardButtons enumerator; an unknown name stops
        // the test through qFatal.
        const int button = box.enumerator(box.indexOfEnumerator("StandardButtons")).keyToValue(key.constData());
        if (button < 0)
            qFatal("no message box button %s", key.constData());
        answers << QMessageBox::StandardButton(button);
    }
}

void BoxAnswerer::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    texts << box->text();
    titles << box->windowTitle();
    // The list shrinks only while more than one answer remains: [Yes, No] answers Yes, then No for
    // every later box.
    const QMessageBox::StandardButton answer = answers.size() > 1 ? answers.takeFirst() : answers.value(0);
    QAbstractButton *button = box->button(answer);
    // A box without the wanted button gets its first button; a box with no buttons is closed.
    if (!button && !box->buttons().isEmpty())
        button = box->buttons().first();
    if (button)
        button->click();
    else
        box->close();
}
