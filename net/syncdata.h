#pragma once
// Copies the console's attendance, votes, questions and sessions to the web server, and fetches
// attendants, questions and handset assignments from it, as multipart form posts.
// Main thread only. Nothing here waits: every request runs in the background and its result
// arrives as a signal, so the console goes on storing votes and driving its devices meanwhile.
//
// Uploads go through a queue kept in the store (store/uploadqueue.h): a request marks what of a
// session waits, and a round carries one session only, its votes post and its questions post side
// by side, each accepted on its own. A failed round is tried again after a pause that doubles from
// 10 s up to 10 min, at once when the operator asks again or the server answers again, and at the
// next start. A request's transfer fails only when no byte moves for the stall limit.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

#include "store/uploadqueue.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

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
    // ok, the reply body when ok, and why it failed otherwise.
    using Outcome = std::function<void(bool, const QByteArray &, const QString &)>;

    // Posts the fields as multipart form-data in the background; done runs once, on the main
    // thread, when the reply is complete (ok only for a 2xx status) or the request failed, was
    // redirected, timed out or was cut short by the console quitting ("Failure" line in the log).
    void postForm(const QString &url, const FormFields &fields, Done done);
    // The same; the "Failure" line starts with label. The reply is returned so that its progress
    // can be followed; null when nothing was sent.
    QNetworkReply *postForm(const QString &url, const FormFields &fields, Outcome done, const QString &label);

    // What the upload requests of a round carry.
    enum Upload { Votes = 1, Questions = 2, Everything = Votes | Questions };

    // Queues an upload of the given session and returns the ticket that syncFinished will carry:
    // the result of the next round of that session that starts after this call. Starts a round at
    // once when none runs, also during a pause after a failure.
    int requestUpload(int parts, int sessionID);
    // Queues every session the store holds for the server set now, as if it held nothing of them,
    // and returns the ticket of the upload of ticketSession among them; -1 when the queue refused.
    int sendEverythingAgain(int ticketSession);
    // True while a round runs.
    bool isUploading() const;
    // Starts the queue's next round now if one waits (e.g. at start-up).
    void resumeUploads();

    // What the status panel shows: "all uploaded", "uploading session N ..." or what waits and
    // why the last try failed.
    QString statusText() const;
    // Votes of queued sessions that the server does not hold yet, and whether anything waits.
    qint64 votesNotUploaded() const { return notUploadedVotes; }
    bool hasDataNotUploaded() const { return !waitingSessions.isEmpty(); }
    // What closing now leaves behind, for the operator.
    QString closingNotice() const;

    // Longest time without a byte moving in either direction before a request fails, in
    // milliseconds (30 s unless changed; tests shorten it).
    static int stallLimit();
    static void setStallLimit(int ms);
    // The pause after a failed round: first, doubled after each further failure up to longest.
    static void setRetryPauses(int firstMs, int longestMs);
    // A reply body larger than this is refused rather than held in memory.
    static const qint64 maxReplySize = 16 * 1024 * 1024;

    // The address as it may be shown or logged: any password in it left out.
    static QString displayAddress(const QString &address);
    // The server address with its password: the settings keep it without, the secret store
    // keeps the password (net/secretstore.h). An address saved with its password by an earlier
    // version is split so on first read.
    static QString storedServerAddress();
    // False when either part could not be kept (the reason is in the log).
    static bool storeServerAddress(const QString &address);
    // The address uploads go to (with its password), as the operator last set it.
    QString address() const { return serverUrl; }
    void setAddress(const QString &address);

    // Settings keys, next to "server address" in the console's settings store.
    static const char *const installationCodeKey; // sent in every uploaded vote, question and session row
    // The access code and the token are secrets: put into the settings by hand, they move to the
    // secret store on first use.
    static const char *const accessCodeKey;       // sent with every download; none configured, no download
    static const char *const localServerPortKey;  // port of the downloads' web server on 127.0.0.1 (80)
    static const char *const tokenKey;            // sent as "Authorization: Bearer ..." when set

signals:
    // One upload round has ended; ok only when each of its requests got a 2xx reply. accepted
    // counts the posts the server answered with 2xx (0: nothing was sent); report says, one line a
    // post, what was sent and how it ended.
    void syncFinished(int ticket, bool ok, int accepted, const QString &report);
    // statusText() has changed.
    void statusChanged(const QString &text);
    // A download has ended; ok when its batch was stored.
    void downloadFinished(const QString &what, bool ok);
    void addressChanged(const QString &address);

public slots:
    // Attendance and votes of the session; attendants downloaded into it (the server decides which).
    int sendVotersList(int sessionId);
    void syncAttendants(int sessionId, const QString &list = QString());
    void syncQuestions();
    void syncRemotes();
    // Questions and session rows of the session; the question number plays no part.
    int sendQuestionsToserver(int qID, int sessionID);

private:
    QString serverUrl;
    // What the upload marks of the server set now are kept under: its address without the password.
    QString serverKey() const;
    struct Round {
        QString server; // the marks it updates, even when the address changes meanwhile
        int sessionID = 0;
        int parts = 0;
        int votesAsked = 0;
        int questionsAsked = 0;
        qint64 votesFrom = 0; // the votes after this row ...
        qint64 votesTo = 0;   // ... up to this one
        int postsLeft = 0;
        bool ok = true;
        int accepted = 0;     // posts answered with 2xx
        QStringList report;   // what each post did
        QList<int> tickets;
        qint64 sent = 0;
        qint64 total = 0;
    };
    struct Ticket {
        int number = 0;
        int sessionID = 0;
    };
    void followApplication();
    void startNextRound();
    void postVotes();
    void postQuestions();
    // sent is false when the post was not needed (the server holds every vote already).
    void postEnded(int part, bool ok, const QString &failure, bool sent = true);
    void endRound();
    // Reads the queue from the store unless only the progress changed.
    void refreshStatus(bool readStore = true);
    void download(const char *what, const QString &url, const QString &field,
                  const std::function<bool(const QByteArray &)> &store);
    void failAll(const QString &why);

    QNetworkAccessManager *manager;
    QList<QNetworkReply *> inFlight;
    Round running;
    bool roundRunning = false;
    QList<Ticket> tickets;       // asked for, not yet carried by a round
    QTimer *retryTimer;
    int failedRounds = 0; // in a row; the pause before the next try doubles with each
    bool closing = false; // after a quit, nothing more is sent
    bool quitHooked = false;
    int lastTicket = 0;
    int roundSerial = 0; // tells a round from the one after it in late callbacks
    QString statusLine;
    qint64 notUploadedVotes = 0;
    QList<int> waitingSessions;
    QList<uploadQueue::Entry> waitingEntries;
    QPointer<QObject> votesReader; // builds the votes text of the running round

    Q_DISABLE_COPY(syncData)
};
