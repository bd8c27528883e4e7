#include "tessaline_ui_contract/ops/machine_settings.hpp"

#include "json/record_impl.hpp"

// The readers and writers of the machine settings records, compiled once here.
namespace machine = tessaline_ui_contract::ops::machine;
TESSALINE_JSON_COMPILE(machine::PublicSettings);
TESSALINE_JSON_COMPILE(machine::PublicFeatures);
TESSALINE_JSON_COMPILE(machine::MachineSettings);
TESSALINE_JSON_COMPILE(machine::DefaultsSaveRequest);
TESSALINE_JSON_COMPILE(machine::FeaturesSaveRequest);
