// kestan-cli on one adapter: the update worker behind the console's face,
// device after device with the question after each (or one device with
// --once, or a look at it with --identify), stopped from outside by a
// signal, the time limit or a dead standard output; and the report of every
// device when --report asks for one, forwarded when --records-db asks.
#pragma once

#include <functional>
#include <string>

#include "front/cli/adapter_stack.h"
#include "front/cli/dataset_in_use.h"
#include "front/cli/options.h"
#include "front/cli/records_forwarding.h"

namespace kestan::cli {

// Runs the mode the options ask for on `stack`; returns the exit code.
// `data` is the data set in use, for --identify's summary and the records;
// `tell` puts a line on standard error, where forwarding's notes go too.
int RunOneAdapter(const Options& options, AdapterStack& stack, const DataSetInUse& data,
                  const RecordKeeping& records, const std::function<void(const std::string&)>& tell);

}  // namespace kestan::cli
