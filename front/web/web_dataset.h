// The data set that the page updates devices with: the built-in one, or one
// that the user picked as a file - the set's folder as a tar archive
// (dataset/dataset_archive.h) - and that passed the checks kestan-cli makes
// of a folder, with the keys built into the page (dataset/builtin_keys.h) as
// the trusted ones. A set that is refused is never used: the page says why,
// in kestan-cli's words, and goes on with the set it had.
//
// The check runs in passes while WebCrypto answers its questions
// (os/web/web_crypto.h); web_dataset.js drives them, from a click, while the
// update worker sleeps. A few passes decide every check: the first asks for
// the keys' fingerprints and the digest of every file of the archive, the
// second for the signature, the third (for a set without a manifest) for
// the digest of the manifest that stands for it. A set that passes is taken into use between devices
// only: at the start of the worker's next cycle, before anything of the set
// is read (the cycle begins by clearing the log, so the page's log listener
// calls TakeChosenDataSet()), or at once when the page says that no cycle
// is under way (SetIdleTest). A set in use is never freed while a cycle may
// still read it.
#pragma once

#include <functional>

#include "data/catalogue.h"

namespace kestan::web {

// Whether the worker is between cycles now, so that a set passed can be
// taken into use at once. Without a test, it waits for the next cycle.
void SetIdleTest(std::function<bool()> idle);

// Takes the set last chosen into use, if one waits; the page hears of it.
void TakeChosenDataSet();

// The set in use (the built-in one until another is taken).
const DataSet& DataSetInUse();

}  // namespace kestan::web
