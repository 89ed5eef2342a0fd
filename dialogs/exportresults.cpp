#include "dialogs/exportresults.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/state.h"
#include "store/database.h"
#include "store/exportcsv.h"

exportResults::exportResults(QWidget *parent)
    : QDialog(parent)
{
    setObjectName("exportResults");
    setWindowTitle("Export results");
    setAttribute(Qt::WA_DeleteOnClose);

    sessionBox = new QComboBox(this);
    sessionBox->setObjectName("session");
    const QMap<int, QString> sessions = database::knownSessions();
    for (auto it = sessions.constBegin(); it != sessions.constEnd(); ++it)
        sessionBox->addItem(it.value().isEmpty() ? QString::number(it.key())
                                                 : QString("%1  %2").arg(it.key()).arg(it.value()),
                            it.key());
    const int active = sessionBox->findData(currentSessionID);
    sessionBox->setCurrentIndex(active >= 0 ? active : sessionBox->count() - 1);

    byQuestion = new QRadioButton("By question: votes and percent per choice", this);
    byQuestion->setObjectName("byQuestion");
    byQuestion->setChecked(true);
    byParticipant = new QRadioButton("By participant: every vote with the handset's attendant", this);
    byParticipant->setObjectName("byParticipant");

    outcome = new QLabel(this);
    outcome->setObjectName("outcome");
    outcome->setWordWrap(true);
    outcome->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    exportButton = buttons->addButton("Export...", QDialogButtonBox::ActionRole);
    exportButton->setObjectName("exportButton");
    exportButton->setEnabled(sessionBox->count() > 0);
    connect(exportButton, &QPushButton::clicked, this, &exportResults::chooseFile);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    auto *form = new QFormLayout;
    form->addRow("Session", sessionBox);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(byQuestion);
    layout->addWidget(byParticipant);
    layout->addWidget(outcome);
    layout->addStretch();
    layout->addWidget(buttons);
    if (sessionBox->count() == 0)
        outcome->setText("The store holds no session yet.");
}

QList<int> exportResults::sessions() const
{
    QList<int> numbers;
    for (int i = 0; i < sessionBox->count(); ++i)
        numbers << sessionBox->itemData(i).toInt();
    return numbers;
}

void exportResults::chooseFile()
{
    const QString name = QString("session-%1-by-%2.csv")
                             .arg(sessionBox->currentData().toInt())
                             .arg(byQuestion->isChecked() ? "question" : "participant");
    auto *dialog = new QFileDialog(this, "Export results", QDir::homePath() + "/" + name, "CSV files (*.csv)");
    dialog->setObjectName("exportFile");
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix("csv");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, &exportResults::exportTo);
    dialog->open();
}

bool exportResults::exportTo(const QString &file)
{
    if (sessionBox->count() == 0)
        return false;
    const int session = sessionBox->currentData().toInt();
    QString error;
    qint64 rows = 0;
    const bool done = exportcsv::write(storeConnection, session,
                                       byQuestion->isChecked() ? exportcsv::Kind::ByQuestion
                                                               : exportcsv::Kind::ByParticipant,
                                       file, error, &rows);
    outcome->setStyleSheet(done ? QString() : QString("color: #b00000;"));
    outcome->setText(done ? QString("Session %1: %2 rows written to %3.")
                                .arg(session)
                                .arg(rows)
                                .arg(QDir::toNativeSeparators(file))
                          : "Nothing was written: " + error + ".");
    return done;
}
