/*
 * Keeps the people behind the handsets in the store: it imports a roster, binds handsets to people
 * for good or for one session, merges the votes of two handsets, and reads back who holds which
 * handset, who was present and how much each person answered. Each edit except writeRollCall and
 * saveSessionSettings opens a Transaction on storeConnection and calls createTables before
 * touching the newer tables. It then commits, or returns an Outcome and lets the Transaction's
 * destructor roll back. Reads take any connection and skip optional tables that are absent. They
 * build on one another: readHolders resolves each handset to one person, readRoster adds votes and
 * names on top of that, and notYetVoted works from readRoster.
 */
#include "store/participants.h"

#include <QFile>
#include <QMap>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <climits>

#include "format/csv.h"
#include "store/database.h"
#include "store/results.h"
#include "store/storesql.h"

namespace participants {

namespace {

const char *const createAssignments =
    "create table if not exists handsetAssignments (uniqueID varchar(100) primary key, handsetNumber int)";
const char *const createContacts =
    "create table if not exists attendantContacts (uniqueID varchar(100) primary key, email varchar(254))";
const char *const createSessionHandsets = storesql::createSessionHandsets;

// A null text would be stored as NULL, which never matches a key.
QVariant boundText(const QString &text)
{
    return text.isNull() ? QString("") : text;
}

// Binds the values to the ? placeholders in order. It returns false when either prepare or exec
// fails, which leaves the reason in query.lastError() for storeFailed or results::readProblem.
bool run(QSqlQuery &query, const QString &sql, const QVariantList &values = {})
{
    if (!query.prepare(sql))
        return false;
    for (const QVariant &value : values)
        query.addBindValue(value);
    return query.exec();
}

// One transaction on the store's connection: commit when the work succeeded, roll back otherwise.
class Transaction
{
public:
    // open stays false when no transaction could be started, so every edit checks isOpen first and
    // reports notOpen.
    Transaction() { open = storeConnection.transaction(); }
    ~Transaction()
    {
        if (open)
            storeConnection.rollback();
    }
    bool isOpen() const { return open; }
    // A failed commit leaves open true, so the destructor still rolls back. A successful commit
    // clears it, so the destructor does nothing. Every early return in an edit therefore undoes
    // the statements run before it.
    bool commit()
    {
        open = !storeConnection.commit();
        return !open;
    }

private:
    bool open = false;
};

Outcome storeFailed(const QSqlQuery &query)
{
    // An empty driver message becomes "unknown error", so the operator never sees a bare prefix.
    const QString text = query.lastError().text().trimmed();
    return Outcome::failed("the vote store refused the change: " + (text.isEmpty() ? QString("unknown error") : text));
}

Outcome notOpen()
{
    return Outcome::failed("the vote store refused the change: " + storeConnection.lastError().text().trimmed());
}

const char *const createSessionSettings = storesql::createSessionSettings;

// Every edit calls this first. "if not exists" makes repeated calls harmless, and && stops at the
// first failing statement, whose error stays on query for storeFailed.
bool createTables(QSqlQuery &query)
{
    return query.exec(createAssignments) && query.exec(createContacts) && query.exec(createSessionHandsets) &&
           query.exec(createSessionSettings);
}

// Who holds the handset besides the person, in every session or in this one; empty when nobody.
bool otherHolder(int session, int handset, const QString &id, QString &holder, QSqlQuery &query)
{
    holder.clear();
    // A binding by someone else for this session outranks any permanent assignment, so it is
    // checked first and returned at once. The session number is used only here.
    if (!run(query, "select uniqueID from sessionHandsets where sessionID=? and handsetNumber=? and uniqueID<>?",
             {session, handset, boundText(id)}))
        return false;
    if (query.next()) {
        holder = query.value(0).toString();
        return true;
    }
    // Ordering by ID makes the reported holder the first of several by ID. The method returns
    // false only when a query fails; true with an empty holder means the handset is free.
    if (!run(query, "select uniqueID from handsetAssignments where handsetNumber=? and uniqueID<>? order by uniqueID",
             {handset, boundText(id)}))
        return false;
    if (query.next())
        holder = query.value(0).toString();
    return true;
}

} // namespace

Outcome parseRoster(const QByteArray &bytes, QVector<RosterRow> &rows)
{
    const QString problem = rosterFile::parse(bytes, rows);
    return problem.isEmpty() ? Outcome::done() : Outcome::failed(problem);
}

Outcome importRoster(int session, const QVector<RosterRow> &rows)
{
    // Any early return below drops the Transaction uncommitted, so one refused row undoes every
    // row stored before it.
    Transaction transaction;
    if (!transaction.isOpen())
        return notOpen();
    QSqlQuery query(storeConnection);
    if (!createTables(query))
        return storeFailed(query);
    // People of the file who get a handset give up their earlier one first, so handsets can move
    // between them in one import.
    for (const RosterRow &row : rows)
        if (row.handset > 0 && !run(query, "delete from handsetAssignments where uniqueID=?", {row.id}))
            return storeFailed(query);
    // These inserts run only after all the deletes above. With rows A→5 and B→5 in one file, A's
    // insert makes otherHolder report A for B, and the whole import is refused. A handset that B
    // held before the import may go to A only when B's own row also gives B a handset, because
    // only then is B's old assignment deleted.
    for (const RosterRow &row : rows) {
        if (!run(query, "insert or replace into attendantsInfo (uniqueID,sessionID,firstName,lastName) values (?,?,?,?)",
                 {row.id, session, boundText(row.firstName), boundText(row.lastName)}))
            return storeFailed(query);
        // An empty email leaves any email already stored for that ID in place.
        if (!row.email.isEmpty() &&
            !run(query, "insert or replace into attendantContacts (uniqueID,email) values (?,?)", {row.id, row.email}))
            return storeFailed(query);
        if (row.handset > 0) {
            QString holder;
            if (!otherHolder(session, row.handset, row.id, holder, query))
                return storeFailed(query);
            if (!holder.isEmpty())
                return Outcome::failed(csv::atLine(row.line, QString("handset %1 already belongs to %2; nothing imported")
                                                            .arg(row.handset)
                                                            .arg(holder)));
            if (!run(query, "insert into handsetAssignments (uniqueID,handsetNumber) values (?,?)",
                     {row.id, row.handset}))
                return storeFailed(query);
        }
    }
    if (!transaction.commit())
        return notOpen();
    // A default-constructed storeOutcome carries no reason, so it reads as done. The other edits
    // return it the same way.
    return {};
}

Outcome importRosterFile(const QString &file, int session, int *added)
{
    // added is reset first, so a refused file reports 0. It receives the row count only when both
    // parsing and import succeed.
    if (added)
        *added = 0;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return Outcome::failed(in.errorString());
    QVector<RosterRow> rows;
    Outcome outcome = parseRoster(in.readAll(), rows);
    if (outcome.ok())
        outcome = importRoster(session, rows);
    if (outcome.ok() && added)
        *added = rows.size();
    return outcome;
}

Outcome storeAssignments(const QVector<QPair<QString, int>> &assignments)
{
    // given maps each handset to the ID it was given to. The pair ("a",5) listed twice passes,
    // while ("a",5) with ("b",5) is refused before anything is written.
    QHash<int, QString> given;
    for (const auto &assignment : assignments) {
        if (assignment.second < 1)
            return Outcome::failed(QString("handset %1 of %2 is not a handset number").arg(assignment.second).arg(assignment.first));
        if (given.contains(assignment.second) && given.value(assignment.second) != assignment.first)
            return Outcome::failed(QString("handset %1 is given to both %2 and %3")
                                       .arg(assignment.second)
                                       .arg(given.value(assignment.second), assignment.first));
        given.insert(assignment.second, assignment.first);
    }
    Transaction transaction;
    if (!transaction.isOpen())
        return notOpen();
    QSqlQuery query(storeConnection);
    if (!createTables(query))
        return storeFailed(query);
    // Every listed person loses their old handset before any insert, so handsets can swap among
    // them. A handset still held by someone outside the list is found by the select below, and the
    // whole batch is refused.
    for (const auto &assignment : assignments)
        if (!run(query, "delete from handsetAssignments where uniqueID=?", {assignment.first}))
            return storeFailed(query);
    for (const auto &assignment : assignments) {
        if (!run(query, "select uniqueID from handsetAssignments where handsetNumber=?", {assignment.second}))
            return storeFailed(query);
        if (query.next())
            return Outcome::failed(QString("handset %1 already belongs to %2").arg(assignment.second).arg(query.value(0).toString()));
        if (!run(query, "insert into handsetAssignments (uniqueID,handsetNumber) values (?,?)",
                 {assignment.first, assignment.second}))
            return storeFailed(query);
    }
    if (!transaction.commit())
        return notOpen();
    return {};
}

Outcome assignHandset(const QString &id, int handset)
{
    if (id.isEmpty())
        return Outcome::failed("no person given");
    // Handset 0 passes this check and means that the person's assignment is removed.
    if (handset < 0)
        return Outcome::failed("a handset number is 1 or more");
    Transaction transaction;
    if (!transaction.isOpen())
        return notOpen();
    QSqlQuery query(storeConnection);
    if (!createTables(query))
        return storeFailed(query);
    if (handset > 0) {
        if (!run(query, "select uniqueID from handsetAssignments where handsetNumber=? and uniqueID<>? order by uniqueID",
                 {handset, id}))
            return storeFailed(query);
        if (query.next())
            return Outcome::failed(QString("handset %1 already belongs to %2").arg(handset).arg(query.value(0).toString()));
    }
    // uniqueID is the table's primary key, so "insert or replace" swaps the person's previous
    // handset for the new one instead of adding a second row.
    if (!(handset == 0 ? run(query, "delete from handsetAssignments where uniqueID=?", {id})
                       : run(query, "insert or replace into handsetAssignments (uniqueID,handsetNumber) values (?,?)",
                             {id, handset})))
        return storeFailed(query);
    if (!transaction.commit())
        return notOpen();
    return {};
}

Outcome lendHandset(int session, const QString &id, int handset)
{
    if (id.isEmpty())
        return Outcome::failed("no person given");
    if (handset < 0)
        return Outcome::failed("a handset number is 1 or more");
    Transaction transaction;
    if (!transaction.isOpen())
        return notOpen();
    QSqlQuery query(storeConnection);
    if (!createTables(query))
        return storeFailed(query);
    // readHolders runs on the store connection inside this transaction and resolves the handset as
    // the session sees it, from a permanent assignment or an existing binding. If handset 7 is
    // assigned for good to b, lending 7 to a is refused, while lending a handset that a already
    // holds passes.
    if (handset > 0) {
        QHash<qint64, Person> holders;
        QString error;
        if (!readHolders(storeConnection, session, holders, error))
            return Outcome::failed("the vote store cannot be read: " + error);
        const auto held = holders.constFind(handset);
        if (held != holders.constEnd() && held->id != id)
            return Outcome::failed(QString("handset %1 is held by %2 in session %3").arg(handset).arg(held->id).arg(session));
    }
    // One loaner per person and session; a registered network device stays.
    if (!run(query, "delete from sessionHandsets where sessionID=? and uniqueID=? and deviceID=''", {session, id}) ||
        (handset > 0 &&
         !run(query, "insert or replace into sessionHandsets (sessionID,handsetNumber,uniqueID,deviceID) values (?,?,?,'')",
              {session, handset, id})))
        return storeFailed(query);
    if (!transaction.commit())
        return notOpen();
    return {};
}

// Opens no transaction of its own: the statements join whatever transaction the caller has open on
// the query's connection. A non-empty deviceID also keeps the row out of lendHandset's delete of
// loaners.
bool recordDevice(QSqlQuery &query, int session, const QString &id, const QByteArray &deviceId, int handset)
{
    return createTables(query) &&
           run(query, "insert or replace into sessionHandsets (sessionID,handsetNumber,uniqueID,deviceID) values (?,?,?,?)",
               {session, handset, id, QString::fromLatin1(deviceId)});
}

Outcome mergeHandsets(int session, int from, int into)
{
    // Both numbers must be real handsets, and merging a handset into itself is refused.
    if (from == into || from < 1 || into < 1)
        return Outcome::failed("two different handsets are needed");
    Transaction transaction;
    if (!transaction.isOpen())
        return notOpen();
    QSqlQuery query(storeConnection);
    // Bound in the order in which the first statement's placeholders appear: the rows to delete
    // (into), the outdating vote f (from) and the compared vote t (into). Example for one
    // question: from voted at time 12 and into at time 10, so into's vote is deleted and from's is
    // moved. With equal times, neither is newer, so the second delete drops from's vote. Finally
    // from's roll-call row goes, and into gets one only if it ends up with votes.
    const QVariantList where {session, into, session, from, session, into};
    // Where both answered, the later vote stays: first drop into's votes that from outdates,
    // then from's votes that into still holds, then move the rest.
    if (!run(query,
             "delete from sessionvotes where sessionID=? and voterID=? and questionID in (select f.questionID from "
             "sessionvotes f where f.sessionID=? and f.voterID=? and f.submissionTime > (select t.submissionTime from "
             "sessionvotes t where t.sessionID=? and t.voterID=? and t.questionID=f.questionID))",
             where) ||
        !run(query,
             "delete from sessionvotes where sessionID=? and voterID=? and questionID in (select questionID from "
             "sessionvotes where sessionID=? and voterID=?)",
             {session, from, session, into}) ||
        !run(query, "update sessionvotes set voterID=? where sessionID=? and voterID=?", {into, session, from}) ||
        !run(query, "delete from sessionAttendants where id=? and attendantID=?", {session, from}) ||
        !run(query, "insert or replace into sessionAttendants (id,attendantID,isReady) select distinct ?,voterID,1 "
                    "from sessionvotes where sessionID=? and voterID=?",
             {session, session, into}))
        return storeFailed(query);
    // A failure in any of the five statements skips the commit, so the destructor restores the
    // votes of both handsets.
    if (!transaction.commit())
        return notOpen();
    return {};
}

Outcome writeRollCall(int session)
{
    // Runs as one statement without a Transaction. Voter 0 is left out, and handsets already
    // listed for the session are skipped, so repeating the call adds nothing.
    QSqlQuery query(storeConnection);
    // The table keys rows by handset alone, so a handset that pressed in a later session carries
    // that session's number; writing the session's rows again just before its upload puts them back.
    if (!run(query, "insert or replace into sessionAttendants (id,attendantID,isReady) select distinct ?,voterID,1 "
                    "from sessionvotes where sessionID=? and voterID<>0 and voterID not in "
                    "(select attendantID from sessionAttendants where id=?)",
             {session, session, session}))
        return storeFailed(query);
    return {};
}

namespace {

// The session's attendants with their names, by identifier (a QHash or a QMap).
template <typename People>
bool readAttendantNames(QSqlQuery &query, int session, People &people, QString &error)
{
    // Only this session's attendants are read. A later row with the same ID replaces the earlier
    // one, because insert replaces in both QHash and QMap.
    if (!run(query, "select uniqueID,firstname,lastname from attendantsInfo where sessionID=?", {session})) {
        error = results::readProblem(query);
        return false;
    }
    while (query.next()) {
        Person person;
        person.id = query.value(0).toString();
        person.firstName = query.value(1).toString();
        person.lastName = query.value(2).toString();
        people.insert(person.id, person);
    }
    // results::readAll reports any error the iteration left behind. The other read loops end with
    // the same check.
    return results::readAll(query, error);
}

} // namespace

bool readHolders(const QSqlDatabase &db, int session, QHash<qint64, Person> &byHandset, QString &error)
{
    byHandset.clear();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    auto fail = [&] {
        error = results::readProblem(query);
        return false;
    };
    // ofSession supplies names. personFor sets the ID even when the person is not found, so
    // holders who are not attendants of the session carry only their ID.
    QHash<QString, Person> ofSession;
    if (!readAttendantNames(query, session, ofSession, error))
        return false;
    auto personFor = [&](const QString &id) {
        Person person = ofSession.value(id);
        person.id = id;
        return person;
    };
    // The newer tables may be absent from an older store, so each one is read only when it exists.
    if (results::tableExists(db, "handsetAssignments")) {
        if (!run(query, "select uniqueID,handsetNumber from handsetAssignments order by uniqueID"))
            return fail();
        while (query.next()) {
            const QString id = query.value(0).toString();
            const qint64 handset = query.value(1).toLongLong();
            const auto held = byHandset.constFind(handset);
            // Rows arrive ordered by ID, so the first assignment of a handset wins. A later one
            // replaces it only when its person attends the session and the current holder does
            // not. Example: handset 4 assigned to a and to c, with only c attending, resolves to
            // c.
            if (held == byHandset.constEnd() || (ofSession.contains(id) && !ofSession.contains(held->id))) {
                Person person = personFor(id);
                person.handset = static_cast<int>(handset);
                byHandset.insert(handset, person);
            }
        }
        if (!results::readAll(query, error))
            return false;
    }
    if (results::tableExists(db, "sessionHandsets")) {
        if (!run(query, "select handsetNumber,uniqueID from sessionHandsets where sessionID=?", {session}))
            return fail();
        while (query.next()) {
            Person person = personFor(query.value(1).toString());
            person.handset = query.value(0).toInt();
            person.lent = true;
            // Session bindings overwrite whatever an assignment put there and are marked lent, so
            // they take precedence.
            byHandset.insert(person.handset, person);
        }
        if (!results::readAll(query, error))
            return false;
    }
    if (results::tableExists(db, "attendantContacts")) {
        if (!run(query, "select uniqueID,email from attendantContacts"))
            return fail();
        QHash<QString, QString> emails;
        while (query.next())
            emails.insert(query.value(0).toString(), query.value(1).toString());
        if (!results::readAll(query, error))
            return false;
        // Emails are attached last, only to holders, and stay empty for IDs with no stored email.
        for (Person &person : byHandset)
            person.email = emails.value(person.id);
    }
    return true;
}

bool readRoster(const QSqlDatabase &db, int session, Roster &roster, QString &error)
{
    roster = Roster();
    QHash<qint64, Person> holders;
    if (!readHolders(db, session, holders, error))
        return false;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    auto fail = [&] {
        error = results::readProblem(query);
        return false;
    };

    // answeredBy maps each handset to the distinct questions it voted on in the session.
    QHash<qint64, QSet<int>> answeredBy;
    if (!run(query, "select distinct voterID,questionID from sessionvotes where sessionID=?", {session}))
        return fail();
    while (query.next())
        answeredBy[query.value(0).toLongLong()].insert(query.value(1).toInt());
    if (!results::readAll(query, error))
        return false;
    // The union removes duplicates and counts a voted question even when it has no row. Questions
    // 1, 2 and 3 asked, plus votes on 2 and 9, count 4. parent=0 keeps choice rows out.
    if (!run(query, "select count(*) from (select questionID from sessionquestions where sessionID=? and parent=0 "
                    "union select questionID from sessionvotes where sessionID=?)",
             {session, session}) ||
        !query.next())
        return fail();
    roster.questions = query.value(0).toInt();

    // QMap keeps people ordered by ID, and roster.people is filled in that order.
    QMap<QString, Person> people;
    if (!readAttendantNames(query, session, people, error))
        return false;
    QHash<QString, QSet<int>> answeredOf;
    for (auto it = holders.constBegin(); it != holders.constEnd(); ++it) {
        const Person &holder = it.value();
        const bool voted = answeredBy.contains(it.key());
        // Holders from other sessions show only when their handset pressed in this one.
        if (!people.contains(holder.id) && !voted && !holder.lent)
            continue;
        // operator[] inserts a default Person with an empty ID for a holder not yet listed, and
        // the holder is then copied in whole.
        Person &person = people[holder.id];
        if (person.id.isEmpty())
            person = holder;
        person.email = holder.email;
        // A loaner replaces any handset already shown. Otherwise the first handset seen stays, so
        // a person with their own handset and a loaner shows the loaner.
        if (person.handset == 0 || holder.lent) {
            person.handset = holder.handset;
            person.lent = holder.lent;
        }
        if (voted) {
            person.present = true;
            // Uniting per person counts a question answered from two handsets once.
            answeredOf[holder.id].unite(answeredBy.value(it.key()));
        }
    }
    // This second pass gives emails to attendants without any handset too, which the holders loop
    // cannot reach.
    if (results::tableExists(db, "attendantContacts")) {
        if (!run(query, "select uniqueID,email from attendantContacts"))
            return fail();
        while (query.next()) {
            const auto person = people.find(query.value(0).toString());
            if (person != people.end())
                person->email = query.value(1).toString();
        }
        if (!results::readAll(query, error))
            return false;
    }
    for (Person &person : people) {
        person.answered = answeredOf.value(person.id).size();
        roster.people << person;
    }
    // Handset 0 is never reported, and the list is sorted so it reads in handset order.
    for (auto it = answeredBy.constBegin(); it != answeredBy.constEnd(); ++it)
        if (!holders.contains(it.key()) && it.key() != 0)
            roster.unassigned << static_cast<int>(it.key());
    std::sort(roster.unassigned.begin(), roster.unassigned.end());
    roster.holders = holders;
    return true;
}

bool readSessionSettings(const QSqlDatabase &db, int session, SessionSettings &settings, QString &error)
{
    settings = SessionSettings();
    // An absent table means no session has settings yet, so the defaults are returned with
    // success. A missing row below does the same.
    if (!results::tableExists(db, "sessionSettings"))
        return true;
    QSqlQuery query(db);
    if (!run(query, "select anonymous,pointsCorrect,pointsAnswered,showNames from sessionSettings where sessionID=?", {session})) {
        error = results::readProblem(query);
        return false;
    }
    if (query.next()) {
        settings.anonymous = query.value(0).toInt() != 0;
        settings.pointsCorrect = query.value(1).toDouble();
        settings.pointsAnswered = query.value(2).toDouble();
        settings.showNames = query.value(3).toInt() != 0;
    }
    return true;
}

Outcome saveSessionSettings(int session, const SessionSettings &settings)
{
    // A single statement without a Transaction. createTables makes sure sessionSettings exists
    // before the write.
    QSqlQuery query(storeConnection);
    if (!createTables(query) ||
        !run(query, "insert or replace into sessionSettings (sessionID,anonymous,pointsCorrect,pointsAnswered,showNames) "
                    "values (?,?,?,?,?)",
             {session, settings.anonymous ? 1 : 0, settings.pointsCorrect, settings.pointsAnswered,
              settings.showNames ? 1 : 0}))
        return storeFailed(query);
    return {};
}

bool notYetVoted(const QSqlDatabase &db, int session, int question, QStringList &names, QString &error)
{
    names.clear();
    SessionSettings settings;
    if (!readSessionSettings(db, session, settings, error))
        return false;
    // The list stays empty, with success, when names are hidden or the session is anonymous.
    if (!settings.showNames || settings.anonymous)
        return true;
    Roster roster;
    if (!readRoster(db, session, roster, error))
        return false;
    const QHash<qint64, Person> &holders = roster.holders;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!run(query, "select distinct voterID from sessionvotes where sessionID=? and questionID=?", {session, question})) {
        error = results::readProblem(query);
        return false;
    }
    QSet<QString> answered;
    while (query.next()) {
        // Votes are mapped to people through the session's holders. A press from a handset nobody
        // holds marks nobody as answered.
        const auto holder = holders.constFind(query.value(0).toLongLong());
        if (holder != holders.constEnd())
            answered.insert(holder->id);
    }
    if (!results::readAll(query, error))
        return false;
    QMap<QString, QString> byLastName;
    for (const Person &person : qAsConst(roster.people)) {
        if (answered.contains(person.id))
            continue;
        const QString name = QString(person.firstName + QChar(0x20) + person.lastName).trimmed();
        // Keys of lowercase last name, first name and ID, joined by newlines, sort by last name
        // and then first name. The ID keeps namesakes as separate entries.
        byLastName.insert(person.lastName.toLower() + '\n' + person.firstName.toLower() + '\n' + person.id,
                          name.isEmpty() ? person.id : name);
    }
    names = byLastName.values();
    return true;
}

} // namespace participants
