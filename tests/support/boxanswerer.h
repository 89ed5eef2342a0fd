#pragma once
// Answers modal message boxes for a test, so that none can hang it: every box that opens
// while the answerer lives is recorded and answered with the given button.

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

class BoxAnswerer : public QObject
{
    Q_OBJECT
public:
    explicit BoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok, QObject *parent = nullptr);

    void setAnswer(QMessageBox::StandardButton button) { answers = {button}; }
    // Button names ("Yes", "Save", ...), one per box in the order they open; the last answers the rest.
    void setAnswers(const QStringList &buttons);
    QStringList texts;  // text of every box answered, in order
    QStringList titles; // window title of every box answered

private:
    void poll();

    QList<QMessageBox::StandardButton> answers;
    QTimer timer;
};
