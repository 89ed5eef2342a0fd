#pragma once
// Edits the "receiver ports" setting: the ports the system lists and those already named, each
// ticked to be tried, in the order they are tried. Nothing ticked removes the setting, so the scan
// tries every listed port. Main thread only.

#include <QDialog>

namespace Ui {
class receiverPorts;
}

class receiverPorts : public QDialog
{
    Q_OBJECT
public:
    explicit receiverPorts(QWidget *parent = nullptr);
    ~receiverPorts() override;

private:
    void move(int step);
    void save();

    Ui::receiverPorts *ui;
};
