#pragma once
// Copies the console's attendance, votes, questions and sessions to the web server, and fetches
// attendants, questions and handset assignments from it, as multipart form posts.
// Main thread only. Nothing here waits: every request runs in the background and its result
// arrives as a signal, so the console goes on storing votes and driving its devices meanwhile.
//
// Uploads run one round at a time (attendance and votes, then questions and sessions). A request
// made while a round runs joins the one round queued behind it, which reads the store only when
// it starts and so carries the newest data.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

class syncData : public QObject
{
    Q_OBJECT
public:
    explicit syncData(QObject *parent = nullptr);
    ~syncData() override;

    // (field name, body bytes), posted in this order.
    using FormFields = QList<QPair<QString, QByteArray>>;
    // ok, and the reply body when ok.
    using Done = std::function<void(bool, const QByteArray &)>;

    // Posts the fields as multipart form-data in the background; done runs once, on the main
    // thread, when the reply is complete (ok only for a 2xx status) or the request failed, was
    // redirected, timed out or was cut short by the console quitting ("Failure" line in the log).
    void postForm(const QString &url, const FormFields &fields, Done done);

    // What the upload requests of a round carry.
    enum Upload { Votes = 1, Questions = 2, Everything = Votes | Questions };

    // Asks for an upload of the given session; returns the ticket that syncFinished will carry.
    // Starts at once when no round runs; otherwise joins the queued round (one at most).
    int requestUpload(int parts, int sessionID);
    // True while a round runs.
    bool isUploading() const;

    // Longest wait for a complete reply, in milliseconds (30 s unless changed; tests shorten it).
    static int timeLimit();
    static void setTimeLimit(int ms);
    // A reply body larger than this is refused rather than held in memory.
    static const qint64 maxReplySize = 16 * 1024 * 1024;

    // The address as it may be shown or logged: any password in it left out.
    static QString displayAddress(const QString &address);

    // Settings keys, next to "server address" in the console's settings store.
    static const char *const installationCodeKey; // sent in every uploaded vote, question and session row
    static const char *const accessCodeKey;       // sent with every download; none configured, no download
    static const char *const localServerPortKey;  // port of the downloads' web server on 127.0.0.1 (80)

signals:
    // One upload round has ended; ok only when each of its requests got a 2xx reply.
    void syncFinished(int ticket, bool ok);
    // A download has ended; ok when its batch was stored.
    void downloadFinished(const QString &what, bool ok);

public slots:
    // Attendance and votes of the active session.
    int sendVotersList();
    void syncAttendants(const QString &list);
    void syncQuestions();
    void syncRemotes();
    // Questions and session rows of the session; the question number plays no part.
    int sendQuestionsToserver(int qID, int sessionID);

private:
    struct Round {
        int ticket = 0;
        int parts = 0;
        int sessionID = 0;
        bool ok = true;
    };
    void startRound();
    void postVotes();
    void postQuestions();
    void endRound();
    void download(const char *what, const QString &url, const QString &field,
                  const std::function<bool(const QByteArray &)> &store);
    void failAll(const QString &why);

    QNetworkAccessManager *manager;
    QList<QNetworkReply *> inFlight;
    Round running;
    Round queued;
    bool roundRunning = false;
    bool roundQueued = false;
    bool closing = false; // after a quit, nothing more is sent
    int lastTicket = 0;

    Q_DISABLE_COPY(syncData)
};
