#include "tessaline_ui_contract/ops/machine_choices.hpp"

#include "json/record_impl.hpp"

// The readers and writers of the picker entries, compiled once here.
namespace machine = tessaline_ui_contract::ops::machine;
TESSALINE_JSON_COMPILE(machine::ModelChoice);
TESSALINE_JSON_COMPILE(machine::SleepChoice);
TESSALINE_JSON_COMPILE(machine::AccountChoice);
TESSALINE_JSON_COMPILE(machine::CodexAccountChoice);
