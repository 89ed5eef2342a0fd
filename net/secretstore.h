#pragma once
// The console's secrets (the server address's password, the access code, the upload token): in
// the platform's secret store when there is one (QtKeychain: the desktop's secret service, the
// Windows credential store), otherwise in a file beside the settings that only its user may read
// (0600). Never in the settings file, never in the log. Main thread only.
//
// Values are held in memory once read. The file is read at once; a secret service answers
// later, and its answer replaces what the file gave.

#include <QString>

#include <functional>

namespace secretStore {

// The value, empty when none is kept.
QString value(const QString &key);
// Keeps the value (an empty one removes it); false when it could not be kept, with the reason
// in the log.
bool setValue(const QString &key, const QString &value);
// Where the secrets are kept, for the log and the operator.
QString location();
// The fallback file.
QString fallbackFile();
// Runs when a secret service's answer has replaced a value (main thread).
void whenArrived(std::function<void(const QString &key)> hook);
// Forgets what was read (tests: another profile).
void forget();

} // namespace secretStore
