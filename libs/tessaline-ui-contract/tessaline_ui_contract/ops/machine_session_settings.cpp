#include "tessaline_ui_contract/ops/machine_session_settings.hpp"

#include "json/record_impl.hpp"

// The readers and writers of the session settings records, compiled once here.
namespace machine = tessaline_ui_contract::ops::machine;
TESSALINE_JSON_COMPILE(machine::SessionSettingsRead);
TESSALINE_JSON_COMPILE(machine::SessionSettingsSaveRequest);
TESSALINE_JSON_COMPILE(machine::SessionSleepAfterRequest);
