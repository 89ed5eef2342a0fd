#pragma once
// Administration from the command line: tokens, roster and question-set imports, listings and
// exports. Each returns the process exit code (0 done, 1 refused or failed, 2 usage).

#include <QStringList>
#include <QTextStream>

class Storage;

namespace admin {

// True when the arguments name one of the commands below.
bool isCommand(const QString &word);
int run(Storage &storage, const QStringList &arguments, QTextStream &out, QTextStream &err);

} // namespace admin
