#include "net/secretstore.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSettings>
#include <QSet>

#ifdef VANTIRO_KEYCHAIN
#include <qt5keychain/keychain.h>
#endif

namespace secretStore {

namespace {

const char *const service = "Vantiro console";

QHash<QString, QString> cache;
bool fileRead = false;
QSet<QString> asked; // keys the secret service was asked for
std::function<void(const QString &)> arrived;

QJsonObject readFile()
{
    QFile file(fallbackFile());
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

bool writeFile(const QJsonObject &object)
{
    const QString path = fallbackFile();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // Owner only before a byte is written: the secrets never sit in a file others may read.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        qWarning().noquote() << "secrets: cannot write" << path << ":" << file.errorString();
        return false;
    }
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    if (!file.commit()) {
        qWarning().noquote() << "secrets: cannot write" << path << ":" << file.errorString();
        return false;
    }
    return true;
}

bool keepInFile(const QString &key, const QString &value)
{
    QJsonObject object = readFile();
    if (value.isEmpty()) {
        if (!object.contains(key))
            return true;
        object.remove(key);
    } else {
        object.insert(key, value);
    }
    return writeFile(object);
}

void readFileOnce()
{
    if (fileRead)
        return;
    fileRead = true;
    const QJsonObject object = readFile();
    for (auto it = object.begin(); it != object.end(); ++it)
        cache.insert(it.key(), it.value().toString());
}

// A secret service is used where the desktop offers one; tests and servers have none and use the file.
bool serviceAvailable()
{
#ifdef VANTIRO_KEYCHAIN
    if (qEnvironmentVariableIsSet("VANTIRO_NO_KEYCHAIN"))
        return false;
#ifdef Q_OS_WIN
    return true;
#else
    return qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
#endif
#else
    return false;
#endif
}

void askService(const QString &key)
{
#ifdef VANTIRO_KEYCHAIN
    if (!serviceAvailable() || asked.contains(key))
        return;
    asked << key;
    auto *job = new QKeychain::ReadPasswordJob(service);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, [key](QKeychain::Job *done) {
        const auto *read = static_cast<QKeychain::ReadPasswordJob *>(done);
        if (read->error() == QKeychain::NoError && !read->textData().isEmpty()) {
            cache.insert(key, read->textData());
            if (arrived)
                arrived(key);
        }
    });
    job->start();
#else
    Q_UNUSED(key)
#endif
}

} // namespace

QString fallbackFile()
{
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Quorix", "Polling device");
    return QFileInfo(settings.fileName()).absolutePath() + "/Polling device.secrets";
}

QString location()
{
    return serviceAvailable() ? QString("the system's secret store") : fallbackFile();
}

QString value(const QString &key)
{
    readFileOnce();
    askService(key);
    return cache.value(key);
}

bool setValue(const QString &key, const QString &value)
{
    readFileOnce();
    if (value.isEmpty())
        cache.remove(key);
    else
        cache.insert(key, value);
#ifdef VANTIRO_KEYCHAIN
    if (serviceAvailable()) {
        asked << key; // what is written now is newer than anything a read could bring
        QKeychain::Job *job = nullptr;
        if (value.isEmpty()) {
            job = new QKeychain::DeletePasswordJob(service);
        } else {
            auto *write = new QKeychain::WritePasswordJob(service);
            write->setTextData(value);
            job = write;
        }
        job->setKey(key);
        QObject::connect(job, &QKeychain::Job::finished, [key, value](QKeychain::Job *done) {
            if (done->error() == QKeychain::NoError || (value.isEmpty() && done->error() == QKeychain::EntryNotFound)) {
                keepInFile(key, QString()); // no copy left behind in the file
                return;
            }
            qWarning().noquote() << "secrets: the secret store refused" << key << "(" << done->errorString()
                                 << "); kept in" << fallbackFile() << "instead";
            keepInFile(key, value);
        });
        job->start();
        return true;
    }
#endif
    return keepInFile(key, value);
}

void whenArrived(std::function<void(const QString &)> hook)
{
    arrived = std::move(hook);
}

void forget()
{
    cache.clear();
    asked.clear();
    fileRead = false;
}

} // namespace secretStore
