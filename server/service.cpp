#include "server/service.h"

#include <httplib.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>

#include "server/pages.h"
#include "server/rowparser.h"
#include "server/storage.h"

namespace {

// What the handler found, for the request's log line (never a token or an access code).
thread_local QString logNote;

void reply(httplib::Response &res, int status, const QString &text, const QString &note = QString())
{
    res.status = status;
    res.set_content(text.toStdString() + "\n", "text/plain; charset=utf-8");
    logNote = note.isEmpty() ? text : note;
}

QByteArray bytes(const std::string &s)
{
    return QByteArray(s.data(), int(s.size()));
}

// The fields of a multipart form; false with a status and reason for anything but exactly the
// allowed names, each once, none larger than the limit.
bool formFields(const httplib::Request &req, const QList<QByteArray> &allowed, size_t maxField,
                QHash<QByteArray, QByteArray> &fields, int &status, QString &why)
{
    status = 400;
    if (!req.is_multipart_form_data()) {
        why = "expected a multipart/form-data body";
        return false;
    }
    for (const auto &entry : req.files) {
        const QByteArray name = bytes(entry.first);
        if (!allowed.contains(name)) {
            why = "unknown form field \"" + QString::fromLatin1(name.left(64)) + "\"";
            return false;
        }
        if (fields.contains(name)) {
            why = "form field \"" + QString::fromLatin1(name) + "\" sent twice";
            return false;
        }
        if (entry.second.content.size() > maxField) {
            status = 413;
            why = QString("form field \"%1\" is larger than %2 bytes").arg(QString::fromLatin1(name)).arg(maxField);
            return false;
        }
        fields.insert(name, bytes(entry.second.content));
    }
    if (fields.isEmpty()) {
        why = "the form has none of the expected fields";
        return false;
    }
    return true;
}

QHash<QString, QString> parameters(const httplib::Request &req)
{
    QHash<QString, QString> out;
    for (const auto &p : req.params)
        out.insert(QString::fromStdString(p.first), QString::fromStdString(p.second));
    return out;
}

QString bearerToken(const httplib::Request &req)
{
    const QString header = QString::fromStdString(req.get_header_value("Authorization"));
    if (!header.startsWith("Bearer ", Qt::CaseInsensitive))
        return QString();
    return header.mid(7).trimmed();
}

// Counts the connections that wait for a worker, so that a flood is shed instead of queued.
class CountingPool : public httplib::ThreadPool
{
public:
    CountingPool(size_t threads, std::atomic<int> &waiting)
        : ThreadPool(threads)
        , waiting(waiting)
    {
    }
    void enqueue(std::function<void()> fn) override
    {
        ++waiting;
        std::atomic<int> *counter = &waiting;
        ThreadPool::enqueue([counter, fn] {
            --*counter;
            fn();
        });
    }

private:
    std::atomic<int> &waiting;
};

} // namespace

Service::Service(Storage &store, const ServiceOptions &opts)
    : storage(store)
    , options(opts)
    , http(new httplib::Server)
{
    // The log line of a database failure; the thread's connection is renewed for its next request.
    auto databaseFailure = [this](const QString &why) {
        storage.dropConnection();
        return "database: " + why;
    };
    httplib::Server &svr = *http;
    const int threads = qMax(1, opts.threads);
    svr.new_task_queue = [this, threads] { return new CountingPool(size_t(threads), waiting); };
    const int maxWaiting = qMax(0, opts.maxWaiting);
    svr.set_pre_routing_handler([this, maxWaiting](const httplib::Request &, httplib::Response &res) {
        if (waiting.load() <= maxWaiting)
            return httplib::Server::HandlerResponse::Unhandled;
        res.set_header("Retry-After", "5");
        res.set_header("Connection", "close");
        reply(res, 503, "the server is busy; try again shortly",
              QString("busy: %1 connections waiting").arg(waiting.load()));
        return httplib::Server::HandlerResponse::Handled;
    });
    svr.set_payload_max_length(opts.maxBody);
    svr.set_read_timeout(30);
    svr.set_write_timeout(30);
    svr.set_keep_alive_timeout(5);
    svr.set_keep_alive_max_count(100);

    // Uploads.
    svr.Post("/recieveVotersData.php", [this, databaseFailure](const httplib::Request &req, httplib::Response &res) {
        const QDateTime received = QDateTime::currentDateTimeUtc();
        QHash<QByteArray, QByteArray> fields;
        int status = 400;
        QString why;
        if (!formFields(req, {"rollcallData", "voterData", "sendQuestions", "sendSessionInfo"}, this->options.maxField,
                        fields, status, why))
            return reply(res, status, why);

        Storage::Upload upload;
        upload.received = received;
        for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
            rows::Field field;
            rows::fieldFromName(it.key(), field);
            QVector<rows::Row> parsed;
            if (!rows::parse(field, it.value(), parsed, why))
                return reply(res, 400, why);
            switch (field) {
            case rows::Field::Rollcall:
                upload.rollcall = parsed;
                break;
            case rows::Field::Votes:
                upload.votes = parsed;
                break;
            case rows::Field::Questions:
                upload.questions = parsed;
                break;
            case rows::Field::Sessions:
                upload.sessions = parsed;
                break;
            }
        }

        // Attendance rows carry no installation code: the other rows of the request or the token name it.
        QStringList codes;
        auto collect = [&codes](const QVector<rows::Row> &rows, int column) {
            for (const rows::Row &row : rows) {
                const QString code = row[column].toString();
                if (!code.isEmpty() && !codes.contains(code))
                    codes << code;
            }
        };
        collect(upload.votes, rows::votes::installation);
        collect(upload.questions, rows::questions::installation);
        collect(upload.sessions, rows::sessions::installation);
        if (codes.size() > 1)
            return reply(res, 400, "the rows name more than one installation code");
        const bool anyRows = !upload.rollcall.isEmpty() || !upload.votes.isEmpty() || !upload.questions.isEmpty() ||
                             !upload.sessions.isEmpty();
        bool tokensInUse = false;
        if (!storage.anyToken(tokensInUse, why))
            return reply(res, 503, "the database cannot be read", databaseFailure(why));
        QString tokenRoom;
        if (tokensInUse) {
            const QString token = bearerToken(req);
            bool found = false;
            if (!token.isEmpty() && !storage.tokenInstallation(token.toUtf8(), tokenRoom, found, why))
                return reply(res, 503, "the database cannot be read", databaseFailure(why));
            if (token.isEmpty() || !found) {
                res.set_header("WWW-Authenticate", "Bearer");
                return reply(res, 401, token.isEmpty() ? "a bearer token is required" : "the token is not valid");
            }
            if (!codes.isEmpty() && codes.first() != tokenRoom)
                return reply(res, 403, "the token belongs to another installation",
                             "token of " + tokenRoom + " used for " + codes.first());
        }
        if (!anyRows)
            return reply(res, 200, "nothing to store");
        // Rows sent without a code belong to the token's installation.
        if (codes.isEmpty() && !tokenRoom.isEmpty())
            codes << tokenRoom;
        if (codes.isEmpty() && !upload.rollcall.isEmpty() && upload.votes.isEmpty() && upload.questions.isEmpty() &&
            upload.sessions.isEmpty())
            return reply(res, 400, "attendance rows name no installation: send them with the votes or with a token");
        upload.installation = codes.value(0);

        if (!storage.store(upload, why))
            return reply(res, 500, "nothing was stored: the database refused the upload", databaseFailure(why));
        const QString summary = QString("stored %1 attendance, %2 vote, %3 question and %4 session rows")
                                    .arg(upload.rollcall.size())
                                    .arg(upload.votes.size())
                                    .arg(upload.questions.size())
                                    .arg(upload.sessions.size());
        reply(res, 200, summary, "installation " + upload.installation + ": " + summary);
    });

    // Downloads: one field holding the access code; the reply is {"list": {"1": [...], ...}}.
    auto download = [this, databaseFailure](const char *field, const httplib::Request &req, httplib::Response &res,
                           const std::function<bool(const QString &, QJsonObject &, QString &)> &fill) {
        QHash<QByteArray, QByteArray> fields;
        int status = 400;
        QString why;
        if (!formFields(req, {field}, this->options.maxField, fields, status, why))
            return reply(res, status, why);
        const QByteArray code = fields.value(field);
        bool digits = code.size() == 9;
        for (char c : code)
            digits = digits && c >= '0' && c <= '9';
        if (!digits)
            return reply(res, 400, "the access code must be nine digits");
        bool known = false;
        if (!storage.accessCodeKnown(QString::fromLatin1(code), known, why))
            return reply(res, 503, "the database cannot be read", databaseFailure(why));
        if (!known)
            return reply(res, 403, "unknown access code");
        QJsonObject list;
        if (!fill(QString::fromLatin1(code), list, why))
            return reply(res, 503, "the database cannot be read", databaseFailure(why));
        res.status = 200;
        res.set_content(QJsonDocument(QJsonObject{{"list", list}}).toJson(QJsonDocument::Compact).toStdString(),
                        "application/json");
        logNote = QString("%1 entries").arg(list.size());
    };

    svr.Post("/syncAttendants.php", [this, download](const httplib::Request &req, httplib::Response &res) {
        download("syncDataReq", req, res, [this](const QString &code, QJsonObject &list, QString &why) {
            QVector<Storage::Person> people;
            if (!storage.roster(code, people, why))
                return false;
            // The console reads entries from "2" on; "1" names the columns.
            list.insert("1", QJsonArray{"first name", "last name", "unique ID"});
            for (int i = 0; i < people.size(); ++i)
                list.insert(QString::number(i + 2), QJsonArray{people[i].firstName, people[i].lastName, people[i].id});
            return true;
        });
    });
    svr.Post("/zelmar/project2/syncQuestions.php", [this, download](const httplib::Request &req, httplib::Response &res) {
        download("syncQuestsReq", req, res, [this](const QString &code, QJsonObject &list, QString &why) {
            QVector<Storage::SetQuestion> questions;
            if (!storage.questionSet(code, questions, why))
                return false;
            for (int i = 0; i < questions.size(); ++i) {
                const Storage::SetQuestion &q = questions[i];
                QJsonArray entry{QString::number(q.number), QString::number(q.session),
                                 QString::number(q.choices.size()), q.text};
                for (int option = 0; option < 6; ++option)
                    entry.append(q.choices.value(option));
                list.insert(QString::number(i + 1), entry);
            }
            return true;
        });
    });
    svr.Post("/zelmar/project2/syncRemotes.php", [this, download](const httplib::Request &req, httplib::Response &res) {
        download("syncRemotesBack", req, res, [this](const QString &code, QJsonObject &list, QString &why) {
            QVector<Storage::Person> people;
            if (!storage.roster(code, people, why))
                return false;
            int key = 0;
            for (const Storage::Person &p : qAsConst(people))
                if (!p.handset.isNull())
                    list.insert(QString::number(++key), QJsonArray{p.id, QString::number(p.handset.toLongLong())});
            return true;
        });
    });

    svr.Get("/health", [this, databaseFailure](const httplib::Request &, httplib::Response &res) {
        bool any = false;
        QString why;
        if (!storage.anyToken(any, why))
            return reply(res, 503, "database unavailable", databaseFailure(why));
        res.status = 200;
        QJsonObject health;
        health.insert("status", "ok");
        health.insert("database", storage.backend() == Storage::Backend::SQLite ? "sqlite" : "postgresql");
        health.insert("schema", storage.schemaVersion());
        res.set_content(QJsonDocument(health).toJson(QJsonDocument::Compact).toStdString(), "application/json");
        logNote = "ok";
    });

    // Results for people.
    svr.Get("/", [this](const httplib::Request &req, httplib::Response &res) {
        pages::Page page = pages::render(storage, QString::fromStdString(req.path), parameters(req));
        if (page.status == 503)
            storage.dropConnection();
        res.status = page.status;
        res.set_content(page.body.toStdString(), page.contentType.toStdString());
        if (!page.fileName.isEmpty())
            res.set_header("Content-Disposition", QString("attachment; filename=\"" + page.fileName + "\"").toStdString());
        logNote = page.note;
    });
    for (const char *path : {"/room", "/session", "/session.csv"}) {
        svr.Get(path, [this](const httplib::Request &req, httplib::Response &res) {
            pages::Page page = pages::render(storage, QString::fromStdString(req.path), parameters(req));
            if (page.status == 503)
                storage.dropConnection();
            res.status = page.status;
            res.set_content(page.body.toStdString(), page.contentType.toStdString());
            if (!page.fileName.isEmpty())
                res.set_header("Content-Disposition", QString("attachment; filename=\"" + page.fileName + "\"").toStdString());
            logNote = page.note;
        });
    }

    svr.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty()) {
            const char *text = res.status == 413 ? "the request is too large"
                               : res.status == 404 ? "no such page"
                                                   : "the request cannot be served";
            res.set_content(std::string(text) + "\n", "text/plain; charset=utf-8");
        }
    });
    svr.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        res.status = 500;
        res.set_content("internal error\n", "text/plain; charset=utf-8");
        logNote = "internal error";
    });

    if (!opts.quiet) {
        svr.set_logger([](const httplib::Request &req, const httplib::Response &res) {
            // Paths only: query strings may carry codes, bodies carry tokens' rows.
            const QString line = QString("%1 %2 %3 %4 %5 %6 bytes: %7")
                                     .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
                                          QString::fromStdString(req.remote_addr), QString::fromStdString(req.method),
                                          QString::fromStdString(req.path))
                                     .arg(res.status)
                                     .arg(QString::fromStdString(req.get_header_value("Content-Length", 0)).toLongLong())
                                     .arg(logNote.isEmpty() ? QString("-") : logNote);
            logNote.clear();
            std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
            std::fflush(stderr);
        });
    }
}

Service::~Service() = default;

bool Service::bind(QString &error)
{
    const std::string host = options.host.toStdString();
    // The library listens with a backlog of 5: many consoles connecting at once overflow it and
    // some lose their request. Listening again on the same socket raises the backlog.
    int listening = -1;
    http->set_socket_options([&listening](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&yes), sizeof(yes));
        listening = int(sock);
    });
    const auto raiseBacklog = [&listening] {
        if (listening >= 0)
            ::listen(listening, SOMAXCONN);
    };
    if (options.port == 0) {
        port = http->bind_to_any_port(host);
        if (port <= 0) {
            error = "cannot listen on " + options.host;
            return false;
        }
        raiseBacklog();
        return true;
    }
    if (!http->bind_to_port(host, options.port)) {
        error = QString("cannot listen on %1:%2").arg(options.host).arg(options.port);
        return false;
    }
    port = options.port;
    raiseBacklog();
    return true;
}

bool Service::serve()
{
    return http->listen_after_bind();
}

void Service::stop()
{
    http->stop();
}
