#pragma once
// The result of a store edit: done, or why not in words an operator can act on. Marked
// [[nodiscard]] so that no caller can drop a failure unseen.

#include <QString>

class [[nodiscard]] storeOutcome
{
public:
    static storeOutcome done() { return storeOutcome(); }
    static storeOutcome failed(const QString &reason)
    {
        storeOutcome outcome;
        outcome.why = reason.trimmed().isEmpty() ? QString("the store refused the change") : reason.trimmed();
        return outcome;
    }
    bool ok() const { return why.isEmpty(); }
    // Empty when done.
    QString reason() const { return why; }

private:
    QString why;
};
