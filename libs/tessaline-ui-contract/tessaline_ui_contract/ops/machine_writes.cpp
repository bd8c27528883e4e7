#include "tessaline_ui_contract/ops/machine_writes.hpp"

#include "json/record_impl.hpp"

// The readers and writers of the write answers, compiled once here.
namespace machine = tessaline_ui_contract::ops::machine;
TESSALINE_JSON_COMPILE(machine::SessionSettingsWrite);
TESSALINE_JSON_COMPILE(machine::MachineMutation);
