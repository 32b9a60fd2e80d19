#include "front/web/web_dataset.h"

#include <emscripten.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dataset/builtin_identity.h"
#include "dataset/builtin_keys.h"
#include "dataset/dataset_archive.h"
#include "os/web/web_crypto.h"

namespace kestan::web {
namespace {

constexpr const char* kBuiltInPlace = "built into the page";
// As many hexadecimal digits of a digest as the page shows; the whole one
// is in its title.
constexpr std::size_t kShortDigest = 12;

// The fields of a report go into the object that web_dataset.js reads.
EM_JS(void, ReportField, (const char* key, const char* value), {
    Module['kestanDataSetReport'][UTF8ToString(key)] = UTF8ToString(value);
});
EM_JS(void, TellPageOfChange, (), {
    if (Module['kestanPage'] && Module['kestanPage'].dataSetChanged) Module['kestanPage'].dataSetChanged();
});

void Report(const char* key, const std::string& value) { ReportField(key, value.c_str()); }

int FilledSlots(const DataSet& set)
{
    return static_cast<int>(std::count_if(std::begin(set.catalogue->slots), std::end(set.catalogue->slots),
                                          [](const CatalogueEntry& slot) { return slot.Filled(); }));
}

// What a passed set is, for the page: where it came from and its origin.
struct SetFacts {
    std::string place;
    DataSetProvenance provenance;
    int images = 0;
};

SetFacts FactsOf(const DirectoryDataSet& set)
{
    return {set.Directory().generic_string(), set.Provenance(), set.FilledSlots()};
}

SetFacts BuiltInFacts()
{
    const DataSetIdentity& identity = BuiltInDataSetIdentity();
    SetFacts facts;
    facts.place = kBuiltInPlace;
    facts.provenance.hasManifest = identity.hasManifest;
    facts.provenance.name = identity.name;
    facts.provenance.version = identity.version;
    facts.provenance.created = identity.created;
    facts.provenance.digest = identity.digest;
    facts.images = FilledSlots(BuiltInDataSet());
    return facts;
}

void ReportSet(const SetFacts& facts)
{
    const DataSetProvenance& p = facts.provenance;
    Report("place", facts.place);
    Report("name", p.name);
    Report("version", p.version);
    Report("created", p.created);
    Report("digest", p.digest);
    Report("shortDigest", p.digest.substr(0, kShortDigest));
    Report("signed", p.isSigned ? "yes" : "no");
    Report("signer", p.signer);
    Report("signerOrigin", p.signerOrigin);
    Report("warning", p.warning);
    Report("images", std::to_string(facts.images));
}

// The archive being checked, and the verdict once the check is decided.
struct Candidate {
    std::string name;
    std::vector<uint8_t> archive;
    int passes = 0;
    bool decided = false;
    std::string refusal;  // the one line, when refused
    std::string cause;
    SetFacts accepted;
};

Candidate candidate;
// A set that passed and waits for the next cycle; an empty pointer in it
// stands for the built-in set.
std::optional<std::unique_ptr<DirectoryDataSet>> chosen;
std::unique_ptr<DirectoryDataSet> inUse;  // null: the built-in set
std::function<bool()> idleTest;

// The page's keys, read as kestan-cli reads its folder's: a key given twice
// counts once. Nothing, with why, when one cannot be used.
std::optional<TrustPolicy> PagePolicy(std::string* error)
{
    TrustPolicy policy;
    for (const BuiltInKey& builtIn : BuiltInTrustedKeys()) {
        std::string why;
        auto key = ParseTrustedKey(builtIn.pem, builtIn.name, &why);
        if (!key) {
            *error = std::string(builtIn.name) + ": " + why;
            return std::nullopt;
        }
        const bool known = std::any_of(policy.keys.begin(), policy.keys.end(),
                                       [&](const TrustedKey& k) { return k.fingerprint == key->fingerprint; });
        if (!known) policy.keys.push_back(std::move(*key));
    }
    return policy;
}

void Choose(std::unique_ptr<DirectoryDataSet> set)
{
    chosen = std::move(set);
    if (idleTest && idleTest()) TakeChosenDataSet();
}

void Refuse(std::string line, std::string cause)
{
    candidate.decided = true;
    candidate.refusal = std::move(line);
    candidate.cause = std::move(cause);
}

void Decide(DataSetDirectoryLoad load)
{
    candidate.decided = true;
    std::vector<uint8_t>().swap(candidate.archive);  // the set holds its own copy of what it uses
    os::ForgetCryptoAnswers();
    if (!load.set) {
        const RefusalCause cause = load.refusal ? load.refusal->cause : RefusalCause::Unreadable;
        Refuse(std::move(load.error), RefusalCauseName(cause));
        return;
    }
    candidate.accepted = FactsOf(*load.set);
    Choose(std::move(load.set));
}

}  // namespace

void SetIdleTest(std::function<bool()> idle) { idleTest = std::move(idle); }

void TakeChosenDataSet()
{
    if (!chosen) return;
    // The set it replaces is freed only now, between cycles, when nothing
    // points into it any more.
    inUse = std::move(*chosen);
    chosen.reset();
    UseDataSet(&DataSetInUse());
    TellPageOfChange();
}

const DataSet& DataSetInUse() { return inUse ? inUse->Set() : BuiltInDataSet(); }

}  // namespace kestan::web

// ---- for web_dataset.js --------------------------------------------------------

extern "C" {

using namespace kestan;
using namespace kestan::web;

// A new check of an archive of `size` bytes named `name`: where to copy its
// bytes, or null when it is decided already (refused for its size alone).
EMSCRIPTEN_KEEPALIVE uint8_t* kestan_archive_begin(double size, const char* name)
{
    os::ForgetCryptoAnswers();
    candidate = Candidate{};
    candidate.name = name;
    if (auto problem = ArchiveSizeProblem(size < 0 ? 0 : static_cast<uint64_t>(size))) {
        Refuse(candidate.name + ": " + *problem, RefusalCauseName(RefusalCause::Unreadable));
        return nullptr;
    }
    // One byte more than asked, so that even an empty archive has a place.
    candidate.archive.resize(static_cast<std::size_t>(size) + 1);
    return candidate.archive.data();
}

// One pass of the check: 0 when it is decided, otherwise how many questions
// WebCrypto is to answer before the next pass.
EMSCRIPTEN_KEEPALIVE int kestan_archive_pass()
{
    if (candidate.decided) return 0;
    ++candidate.passes;
    // The keys' fingerprints are the pass's first questions.
    os::BeginCryptoPass();
    std::string keyProblem;
    const auto policy = PagePolicy(&keyProblem);
    if (!policy) {
        Refuse("the page's trusted key " + keyProblem, RefusalCauseName(RefusalCause::KeyUnusable));
        os::ForgetCryptoAnswers();
        return 0;
    }
    const std::span<const uint8_t> bytes(candidate.archive.data(), candidate.archive.size() - 1);
    // Asked ahead: the digest of every file the archive holds. The check
    // stops at the first file whose digest differs from the manifest's, and
    // with a stand-in digest every file differs; asked one by one, a set of
    // 67 files would take 67 passes.
    ArchiveFault ignored;
    if (const auto files = ReadDataSetArchive(bytes, &ignored)) {
        for (const auto& file : *files) {
            std::string unused;
            crypto::Sha256(file.second, &unused);
        }
    }
    DataSetDirectoryLoad load = LoadDataSetArchive(bytes, candidate.name, *policy);
    if (!os::CryptoPassAnswered()) return static_cast<int>(os::OpenCryptoQuestions().size());
    Decide(std::move(load));
    return 0;
}

// The passes did not settle: the check ends without using the set.
EMSCRIPTEN_KEEPALIVE void kestan_archive_give_up()
{
    if (candidate.decided) return;
    Refuse(candidate.name + ": the check did not settle in " + std::to_string(candidate.passes) +
               " passes of WebCrypto's answers; the set is not used",
           RefusalCauseName(RefusalCause::Unreadable));
    std::vector<uint8_t>().swap(candidate.archive);
    os::ForgetCryptoAnswers();
}

// The verdict on the archive last checked.
EMSCRIPTEN_KEEPALIVE void kestan_archive_report()
{
    Report("archive", candidate.name);
    Report("passes", std::to_string(candidate.passes));
    if (!candidate.decided) {
        Report("outcome", "undecided");
        return;
    }
    if (!candidate.refusal.empty()) {
        Report("outcome", "refused");
        Report("refusal", candidate.refusal);
        Report("cause", candidate.cause);
        return;
    }
    Report("outcome", "accepted");
    ReportSet(candidate.accepted);
}

// The set in use, and the one that waits for the next device, if any.
EMSCRIPTEN_KEEPALIVE void kestan_dataset_report()
{
    ReportSet(inUse ? FactsOf(*inUse) : BuiltInFacts());
    Report("waiting", !chosen ? "" : *chosen ? chosen->get()->Directory().generic_string() : kBuiltInPlace);
}

// Back to the built-in set, from the next device on.
EMSCRIPTEN_KEEPALIVE void kestan_dataset_use_builtin() { Choose(nullptr); }

// The keys the page trusts, one "NAME FINGERPRINT" a line.
EMSCRIPTEN_KEEPALIVE void kestan_page_keys_report()
{
    std::string lines;
    for (const BuiltInKey& key : BuiltInTrustedKeys()) lines += std::string(key.name) + " " + key.fingerprint + "\n";
    Report("keys", lines);
}

}  // extern "C"
