// Forwarding on Windows: there is none. The forwarder needs libpq, which
// cannot be had for this build; the journal (--report) is written as on
// Linux, and forwarded from a Linux machine with kestan-cli --forward.
#include "front/cli/exit_codes.h"
#include "front/cli/records_forwarding.h"

namespace kestan::cli {
namespace {

constexpr char kNotHere[] =
    "is not available in kestan-cli.exe, which is built without PostgreSQL's client library: keep the records "
    "with --report FILE and forward that journal from Linux with kestan-cli --forward FILE --records-db CONNINFO";

}  // namespace

bool CheckRecordsDatabase(const std::string&, std::string* error)
{
    *error = std::string("--records-db ") + kNotHere;
    return false;
}

std::unique_ptr<RecordsForwarding> StartRecordsForwarding(const std::string&, const std::string& conninfo,
                                                          std::string* error)
{
    CheckRecordsDatabase(conninfo, error);
    return nullptr;
}

int RunForward(const Options&, const std::function<void(const std::string&)>& tell)
{
    tell(std::string("--forward ") + kNotHere);
    return ExitNumber(Exit::Usage);
}

}  // namespace kestan::cli
