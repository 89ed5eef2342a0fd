// Feeds arbitrary and mutated upload fields to the server's row parser and checks what must
// hold whatever arrives: no crash; a refusal names its field and row; an accepted field, written
// back by the console's templates and escaping, gives exactly the bytes that came in, so nothing
// the parser accepts can mean two things.
// Input: byte 0 picks the field; the rest is the field's bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

#include "format/rows.h"

namespace {

// Prints the failed rule and the input percent-encoded, so NUL, quotes and newlines stay readable
// on one stderr line, then aborts so the fuzzer keeps the input as a crash.
void require(bool ok, const char *what, const QByteArray &input)
{
    if (!ok) {
        std::fprintf(stderr, "rowfuzz: %s\ninput: %s\n", what, input.toPercentEncoding().constData());
        std::abort();
    }
}

QByteArray quoted(const QVariant &value, bool latin1)
{
    QString text = value.toString();
    text.replace('\\', "\\\\");
    text.replace('"', "\\\"");
    return '"' + (latin1 ? text.toLatin1() : text.toUtf8()) + '"';
}

QByteArray number(const QVariant &value)
{
    // A null value writes nothing, so an empty slot such as "7, ," reads back empty. Any other
    // value is written as plain decimal, so an accepted "007" or "+7" fails the round-trip check.
    return value.isNull() ? QByteArray() : QByteArray::number(value.toLongLong());
}

// The console's row templates, written out independently of the parser.
QByteArray write(rows::Field field, const QVector<rows::Row> &parsed)
{
    QByteArray out;
    // Rows are joined by single commas, with none before the first row.
    for (const rows::Row &r : parsed) {
        if (!out.isEmpty())
            out += ',';
        switch (field) {
        case rows::Field::Rollcall:
            // The spaces are part of the template and must match byte for byte, e.g. ("12" , 7,1 ,
            // now()).
            out += '(' + quoted(r[0], true) + " , " + number(r[1]) + ',' + number(r[2]) + " , now())";
            break;
        case rows::Field::Votes:
            out += '(' + quoted(r[0], true) + " , " + number(r[1]) + ',' + number(r[2]) + ',' + number(r[3]) + ',' +
                   number(r[4]) + " , now() ," + quoted(r[5], true) + ')';
            break;
        case rows::Field::Questions:
            // The -1 is literal template text and not a parsed value, so a parsed row holds nine
            // values around it.
            out += '(' + number(r[0]) + ',' + number(r[1]) + " , " + number(r[2]) + ", " + quoted(r[3], false) + ',' +
                   number(r[4]) + " , " + number(r[5]) + " , -1," + quoted(r[6], false) + ',' + number(r[7]) + ',' +
                   number(r[8]) + ')';
            break;
        case rows::Field::Sessions:
            out += '(' + number(r[0]) + ',' + quoted(r[1], false) + " , " + quoted(r[2], false) + ',' +
                   quoted(r[3], false) + ')';
            break;
        }
    }
    return out;
}

void fuzzOne(const uint8_t *data, size_t size)
{
    // An empty input has no selector byte and is skipped.
    if (size == 0)
        return;
    // Any selector byte maps to one of four fields: 6 % 4 gives Field(2).
    const rows::Field field = rows::Field(data[0] % 4);
    // Everything after the selector is the field's text. A single-byte input gives an empty field.
    const QByteArray input(reinterpret_cast<const char *>(data + 1), int(size - 1));
    QVector<rows::Row> parsed;
    QString error;
    if (!rows::parse(field, input, parsed, error)) {
        // A refusal passes only if its message starts with the field's name.
        require(error.startsWith(rows::fieldName(field)), "a refusal does not name its field", input);
        return;
    }
    // Accepted rows, written back through the templates, must equal the input exactly.
    require(write(field, parsed) == input, "an accepted field does not read back as sent", input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Always returns 0; failures end the run through abort in require.
    fuzzOne(data, size);
    return 0;
}

#ifndef VANTIRO_LIBFUZZER
// Without libFuzzer: well-formed fields, mutated a few bytes at a time, and random bytes.
int main(int argc, char *argv[])
{
    const long runs = argc > 1 ? std::atol(argv[1]) : 200000;
    std::mt19937 random(argc > 2 ? unsigned(std::atol(argv[2])) : 1u);
    const std::vector<std::string> seeds = {
        R"(("12" , 7,1 , now()),("13" , 7, , now()))",
        R"(("5" , 7,1,3,0 , now() ,"I\"1\\"),("5" , 7,2,-1,0 , now() ,""))",
        "(1,7 , 0, \"He said \\\"yes\\\" \\\\ no),(\",0 , 0 , -1,\"\xC3\x9C" "1\",0,100),(1,7 , 1, \"Red\",1 , 0 , -1,\"\",,)",
        "(7,\"Caf\xC3\xA9 \xCE\xA9\" , \"2024-05-02 09:00:00\",\"I\")",
    };
    const std::string alphabet = "()\"\\, -0123456789now";
    long accepted = 0;
    std::vector<uint8_t> input;
    for (long i = 0; i < runs; ++i) {
        const unsigned pick = random() % 4;
        input.assign(1, uint8_t(pick));
        if (i % 8 == 7) {
            input.resize(1 + random() % 200);
            for (size_t k = 1; k < input.size(); ++k)
                input[k] = uint8_t(random());
        } else {
            std::string text = seeds[pick];
            const int edits = int(random() % 4);
            for (int e = 0; e < edits && !text.empty(); ++e) {
                const size_t at = random() % text.size();
                const char c = (random() % 2) ? alphabet[random() % alphabet.size()] : char(random());
                switch (random() % 3) {
                case 0:
                    text[at] = c;
                    break;
                case 1:
                    text.insert(text.begin() + long(at), c);
                    break;
                default:
                    text.erase(at, 1);
                }
            }
            input.insert(input.end(), text.begin(), text.end());
        }
        QVector<rows::Row> parsed;
        QString error;
        if (rows::parse(rows::Field(pick), QByteArray(reinterpret_cast<const char *>(input.data()) + 1,
                                                      int(input.size() - 1)), parsed, error))
            ++accepted;
        fuzzOne(input.data(), input.size());
    }
    std::printf("%ld inputs handled, %ld accepted\n", runs, accepted);
    return 0;
}
#endif
