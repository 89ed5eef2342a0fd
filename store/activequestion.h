#pragma once
// The question a poll is about, as one value, and the poll as the parts below the console see it.
// The store hands out the first when a question is activated and takes it with every press; the
// receivers and the handset service read the second through a source the wiring gives them.

#include <functional>

#include <QString>

struct ActiveQuestion
{
    int session = 0;
    int number = 0;
    QString text;
    int mode = 0;
    int choices = 0;
    int minVal = 0;
    int maxVal = 0;
    int validityTime = 0;
    // The poll this question is being polled in, from its Open until it has stopped; 0 for none.
    qint64 poll = 0;
};

// Whether a poll is open, and its question (with the mode it opened in; the active question while
// none is open).
struct PollView
{
    bool open = false;
    ActiveQuestion question;
    int session = 0; // the active session, where registrations go
};
using PollSource = std::function<PollView()>;
