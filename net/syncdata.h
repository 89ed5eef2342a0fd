#pragma once
// Copies the console's attendance, votes, questions and sessions to the web server, and fetches
// attendants, questions and handset assignments from it, as multipart form posts.
// Main thread only. Every request waits for its reply in a local event loop, so the console keeps
// handling its events (and storing votes) meanwhile, and a further request may start inside the wait.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class syncData : public QObject
{
    Q_OBJECT
public:
    explicit syncData(QObject *parent = nullptr);

    // (field name, body bytes), posted in this order.
    using FormFields = QList<QPair<QString, QByteArray>>;

    // Posts the fields as multipart form-data and waits for the reply. True, with the reply body in
    // *body, when the reply came complete without a network or HTTP error; otherwise a "Failure" line.
    bool postForm(const QString &url, const FormFields &fields, QByteArray *body = nullptr);

    // Longest wait for a complete reply, in milliseconds (30 s unless changed; tests shorten it).
    static int timeLimit();
    static void setTimeLimit(int ms);
    // A reply body larger than this is refused rather than held in memory.
    static const qint64 maxReplySize = 16 * 1024 * 1024;

    // Settings keys, next to "server address" in the console's settings store.
    static const char *const installationCodeKey; // sent in every uploaded vote, question and session row
    static const char *const accessCodeKey;       // sent with every download; none configured, no download
    static const char *const localServerPortKey;  // port of the downloads' web server on 127.0.0.1 (80)

public slots:
    bool sendVotersList();
    void syncAttendants(const QString &list);
    void syncQuestions();
    void syncRemotes();
    bool sendQuestionsToserver(int qID, int sessionID);

private:
    bool download(const char *what, const QString &url, const QString &field, QByteArray *body);

    Q_DISABLE_COPY(syncData)
};
