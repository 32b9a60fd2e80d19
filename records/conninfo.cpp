/*
 * Turns a user's connection text into what libpq parses, and into texts that can be shown. Parse
 * is the shared step: it runs PQconninfoParse on AsConninfo's form of the text and owns the
 * resulting option array through a unique_ptr that frees it with PQconninfoFree. ShownConninfo
 * rebuilds keyword=value pairs from the parsed options, skipping the ones libpq marks secret.
 * ConninfoProblem reports libpq's parse error with its quoted fragments masked and folded onto one
 * line.
 */
#include "records/conninfo.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace kestan::records {
namespace {

constexpr const char* kUnreadable = "(a connection string libpq cannot read; not shown, since it may hold a password)";
constexpr const char* kDefaultsOnly = "(libpq's defaults: the PG* environment variables)";
constexpr char kSecretMark = '*';  // libpq's dispchar for a password field
constexpr char kQuote = '\'';
constexpr char kBackslash = '\\';
constexpr char kFragmentQuote = '"';
constexpr const char* kMaskedFragment = "\"...\"";

struct OptionsFree {
    void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};
using Options = std::unique_ptr<PQconninfoOption, OptionsFree>;

Options Parse(std::string_view conninfo, std::string* problem)
{
    char* message = nullptr;
    // The text is first passed through AsConninfo, so a bare word is parsed as dbname=word; any
    // message libpq allocates must be freed with PQfreemem.
    Options options(PQconninfoParse(AsConninfo(conninfo).c_str(), &message));
    // A null array with no message is taken to mean libpq ran out of memory.
    if (message) {
        *problem = message;
        PQfreemem(message);
    } else if (!options) {
        *problem = "out of memory";
    }
    return options;
}

bool IsSecret(const PQconninfoOption& option)
{
    // An option whose dispchar is null counts as not secret; the mark may appear anywhere in
    // libpq's display string.
    return option.dispchar != nullptr && std::strchr(option.dispchar, kSecretMark) != nullptr;
}

// A value as libpq reads it back: plain when it holds no blank, quote or
// backslash; else in single quotes with those escaped.
std::string Quoted(const char* value)
{
    const std::string_view text(value);
    // An empty value is never plain, so it becomes '' and the keyword still has a value; "my db"
    // becomes 'my db', and O'x becomes 'O\'x'.
    bool plain = !text.empty();
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == kQuote || c == kBackslash) plain = false;
    }
    if (plain) return std::string(text);
    std::string out(1, kQuote);
    for (const char c : text) {
        if (c == kQuote || c == kBackslash) out.push_back(kBackslash);
        out.push_back(c);
    }
    out.push_back(kQuote);
    return out;
}

// Masks every "..." of `message`: libpq quotes the parts of the string it
// could not read, and such a part may be a piece of a password.
std::string MaskFragments(std::string_view message)
{
    std::string out;
    std::size_t at = 0;
    // Each pass copies the text up to the next pair of quotes and puts the mask in place of the
    // pair; for example, x "ab" y becomes x "..." y. An opening quote with no closing quote ends
    // the loop, and the rest is kept as it is.
    while (at < message.size()) {
        const std::size_t open = message.find(kFragmentQuote, at);
        if (open == std::string_view::npos) break;
        const std::size_t close = message.find(kFragmentQuote, open + 1);
        if (close == std::string_view::npos) break;
        out.append(message.substr(at, open - at));
        out += kMaskedFragment;
        at = close + 1;
    }
    // Here `at` never passes the end, so this appends whatever follows the last masked pair, or
    // nothing.
    out.append(message.substr(std::min(at, message.size())));
    return out;
}

}  // namespace

std::string AsConninfo(std::string_view conninfo)
{
    // The prefix test is exact and case-sensitive: such a URI is handed to libpq unchanged.
    constexpr std::string_view kUriPrefixes[] = {"postgresql://", "postgres://"};
    for (const std::string_view prefix : kUriPrefixes) {
        if (conninfo.substr(0, prefix.size()) == prefix) return std::string(conninfo);
    }
    // Empty text and text with '=' pass through unchanged; "stock" becomes dbname=stock, and "my
    // db" becomes dbname='my db'.
    if (conninfo.empty() || conninfo.find('=') != std::string_view::npos) return std::string(conninfo);
    std::string name(conninfo);
    return "dbname=" + Quoted(name.c_str());
}

std::string ShownConninfo(std::string_view conninfo)
{
    std::string problem;
    const Options options = Parse(conninfo, &problem);
    // libpq's reason is not used here; an unreadable string is replaced whole by the fixed notice.
    if (!options) return kUnreadable;
    std::string shown;
    // libpq ends the array with an entry whose keyword is null; options left without a value are
    // skipped.
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        if (option->val == nullptr || IsSecret(*option)) continue;
        if (!shown.empty()) shown.push_back(' ');
        shown += option->keyword;
        shown.push_back('=');
        shown += Quoted(option->val);
    }
    // When no option has a value, libpq will fall back on its defaults, and the notice says so.
    return shown.empty() ? kDefaultsOnly : shown;
}

std::string ConninfoProblem(std::string_view conninfo)
{
    std::string problem;
    // A string that parses gives an empty problem.
    if (Parse(conninfo, &problem)) return {};
    return OneLine(MaskFragments(problem));
}

std::string OneLine(std::string_view text)
{
    std::string out;
    // `blank` marks a pending space and is set only once something has been written, so leading
    // blanks are dropped and trailing ones are never written: "  a\n  b  " gives "a b".
    bool blank = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            blank = !out.empty();
            continue;
        }
        if (blank) out.push_back(' ');
        blank = false;
        out.push_back(c);
    }
    return out;
}

}  // namespace kestan::records
