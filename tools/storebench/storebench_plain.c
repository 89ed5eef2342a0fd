/* The baseline for storebench: the vote statement of the store, run through the SQLite C
 * interface alone on a fresh file with the store's journal settings (rollback journal,
 * synchronous=EXTRA), one commit per vote, timed per statement.
 * Usage: storebench_plain FOLDER [VOTES [SECONDS]] */

#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double nowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    /* Uses a monotonic clock, so latencies are not disturbed by wall-clock changes. */
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int byValue(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    /* Returns -1, 0 or 1 by comparison rather than by subtraction, which qsort needs as an int. */
    return x < y ? -1 : x > y;
}

static void pragmaText(sqlite3 *db, const char *pragma, char *out, size_t size)
{
    sqlite3_stmt *st = NULL;
    out[0] = 0;
    if (sqlite3_prepare_v2(db, pragma, -1, &st, NULL) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        snprintf(out, size, "%s", (const char *)sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s FOLDER [VOTES [SECONDS]]\n", argv[0]);
        return 2;
    }
    const int votes = argc > 2 ? atoi(argv[2]) : 2000;
    const double limitMs = (argc > 3 ? atof(argv[3]) : 60.0) * 1e3;
    char file[4096];
    snprintf(file, sizeof file, "%s/plain.db", argv[1]);
    /* Deletes any earlier file so each run starts on an empty table. */
    remove(file);

    sqlite3 *db = NULL;
    if (sqlite3_open(file, &db) != SQLITE_OK) {
        fprintf(stderr, "cannot open %s: %s\n", file, sqlite3_errmsg(db));
        return 1;
    }
    const char *create = "create table if not exists sessionvotes (voterID int, questionID int , sessionID ,"
                         "questionMode int,vote int , submissionTime datetime, "
                         "primary key(voterID,questionID,sessionID))";
    char *error = NULL;
    /* Runs before the table exists, on this same connection, so every later commit uses it. */
    sqlite3_exec(db, "pragma synchronous=EXTRA", NULL, NULL, NULL);
    if (sqlite3_exec(db, create, NULL, NULL, &error) != SQLITE_OK) {
        fprintf(stderr, "create: %s\n", error);
        return 1;
    }

    /* At least one slot, so a zero or negative count never asks malloc for zero bytes; the loop
       then does not run. */
    double *latency = malloc(sizeof(double) * (votes > 0 ? votes : 1));
    int done = 0, failed = 0;
    const double start = nowMs();
    /* Stops at the vote count or at the time limit, whichever comes first. */
    for (int i = 0; i < votes && nowMs() - start < limitMs; ++i) {
        char sql[512];
        /* Outside an explicit transaction, each statement commits on its own, so there is one
           commit per vote. The handset is 1 + i % 400 and the vote is 1 + i % 4. */
        snprintf(sql, sizeof sql,
                 "insert or replace into sessionvotes (voterID,questionID,sessionID, questionMode,vote,"
                 "submissionTime) VALUES(%d,%d,%d,%d,%d,datetime(CURRENT_TIMESTAMP,'localtime'))",
                 1 + i % 400, 1 + i / 400, 1, 0, 1 + i % 4);
        const double t0 = nowMs();
        if (sqlite3_exec(db, sql, NULL, NULL, NULL) != SQLITE_OK)
            ++failed;
        /* A failed statement's time is recorded too, so done counts attempts. */
        latency[done++] = nowMs() - t0;
    }
    const double totalMs = nowMs() - start;

    char journal[64], synchronous[64];
    pragmaText(db, "pragma journal_mode", journal, sizeof journal);
    pragmaText(db, "pragma synchronous", synchronous, sizeof synchronous);
    /* After sorting, the median is at index done/2 and p95 at done*0.95: with 2000 votes, indexes
       1000 and 1900. */
    qsort(latency, done, sizeof(double), byValue);
    double sum = 0;
    for (int i = 0; i < done; ++i)
        sum += latency[i];
    if (done > 0)
        printf("plain SQLite C:  %d votes (%d failed) in %.2f s: %.0f votes/s; latency ms: mean %.3f median %.3f "
               "p95 %.3f max %.3f; journal_mode=%s synchronous=%s; SQLite %s\n",
               done, failed, totalMs / 1e3, done / (totalMs / 1e3), sum / done, latency[done / 2],
               latency[(int)(done * 0.95)], latency[done - 1], journal, synchronous, sqlite3_libversion());
    free(latency);
    sqlite3_close(db);
    /* Any failed insert makes the exit code 1, which storebench passes on. */
    return failed ? 1 : 0;
}
