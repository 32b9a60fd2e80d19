// The records database's connection string (libpq's CONNINFO: keyword=value
// pairs, or a postgresql:// URI) as it may be shown.
//
// The password reaches libpq only by libpq's own means (PGPASSWORD,
// PGPASSFILE, ~/.pgpass) or inside the string itself; either way no output of
// ours shows it. Every text that names the database shows the string through
// ShownConninfo.
#pragma once

#include <string>
#include <string_view>

namespace kestan::records {

// What libpq takes `conninfo` for: a URI or keyword=value pairs as they
// are, anything else (a word without '=') as the database's name.
std::string AsConninfo(std::string_view conninfo);

// `conninfo` as keyword=value pairs without any secret (libpq marks which
// options are: password, sslpassword), whether it was given as pairs or as a
// URI; values quoted as libpq reads them. A string that libpq cannot read is
// not shown at all, since where its password begins cannot be told.
std::string ShownConninfo(std::string_view conninfo);

// Why libpq cannot read `conninfo`, with every quoted fragment of the
// string masked; empty when it can.
std::string ConninfoProblem(std::string_view conninfo);

// `text` on one line: line ends and runs of blanks become one space, and the
// ends are trimmed. Server messages come with line ends and indents.
std::string OneLine(std::string_view text);

}  // namespace kestan::records
