/*
 * Builds a checkable list from the ports named in the "receiver ports" setting and the ports
 * SerialPort::list reports, and writes the ticked ones back in list order when OK is pressed. Each
 * item keeps its setting value in Qt::UserRole apart from its shown text, so save stores bare port
 * values whatever label was drawn. Without appSettings the list shows only the listed ports and
 * nothing is saved.
 */
#include "dialogs/receiverports.h"
#include "ui_receiverports.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>

#include "app/state.h"
#include "link/core/serialport.h"

receiverPorts::receiverPorts(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::receiverPorts)
{
    ui->setupUi(this);
    QStringList named;
    if (appSettings) {
        // A stored entry may hold several names split by commas or semicolons: "COM3;COM5" gives
        // COM3 and COM5, and blank pieces are dropped.
        for (const QString &entry : appSettings->value("receiver ports").toStringList())
            for (const QString &name : entry.split(QRegularExpression("[,;]"), Qt::SkipEmptyParts))
                if (!name.trimmed().isEmpty())
                    named << name.trimmed();
    }
    // Named ports first, ticked, in their order; then the listed ones not named, unticked.
    auto add = [this](const QString &value, const QString &text, bool ticked) {
        auto *item = new QListWidgetItem(text, ui->portList);
        item->setData(Qt::UserRole, value);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    };
    for (const QString &name : named)
        add(name, name, true);
    for (const SerialPort::Found &found : SerialPort::list()) {
        // A numbered port becomes "COM" plus its number (4 gives COM4); any other uses its device
        // path. The case-insensitive match keeps a named port from being listed twice.
        const QString value = found.number >= 0 ? "COM" + QString::number(found.number) : QString::fromStdString(found.device);
        if (named.contains(value, Qt::CaseInsensitive))
            continue;
        const QString identity = QString::fromStdString(found.identity);
        // The identity is shown only when it adds something: a device "/dev/ttyUSB0" whose
        // identity is "ttyUSB0" shows just the path.
        add(value, identity.isEmpty() || identity == value.section('/', -1) ? value : value + "  (" + identity + ")", false);
    }
    if (ui->portList->count())
        ui->portList->setCurrentRow(0);
    connect(ui->moveUp, &QPushButton::clicked, this, [this] { move(-1); });
    connect(ui->moveDown, &QPushButton::clicked, this, [this] { move(1); });
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, [this] {
        save();
        accept();
    });
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

receiverPorts::~receiverPorts()
{
    delete ui;
}

void receiverPorts::move(int step)
{
    const int row = ui->portList->currentRow();
    const int to = row + step;
    // At either end the step leaves the list unchanged; taking and reinserting the item moves it,
    // and its tick goes with it.
    if (row < 0 || to < 0 || to >= ui->portList->count())
        return;
    QListWidgetItem *item = ui->portList->takeItem(row);
    ui->portList->insertItem(to, item);
    ui->portList->setCurrentRow(to);
}

void receiverPorts::save()
{
    if (!appSettings)
        return;
    QStringList ports;
    for (int row = 0; row < ui->portList->count(); ++row) {
        const QListWidgetItem *item = ui->portList->item(row);
        if (item->checkState() == Qt::Checked)
            ports << item->data(Qt::UserRole).toString();
    }
    // With nothing ticked the key is removed rather than stored as an empty list.
    if (ports.isEmpty())
        appSettings->remove("receiver ports");
    else
        appSettings->setValue("receiver ports", ports);
}
