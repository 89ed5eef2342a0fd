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

    void setAnswer(QMessageBox::StandardButton button) { answer = button; }
    QStringList texts;  // text of every box answered, in order
    QStringList titles; // window title of every box answered

private:
    void poll();

    QMessageBox::StandardButton answer;
    QTimer timer;
};
