#pragma once

// The port (`UiPort`, ui_port_decl.hpp) with every record family it names:
// for the sources that serve, call or stand in for any operation. A header
// that names the port, or a source that touches a few records, includes
// ui_port_decl.hpp and the families it uses instead: the families together
// cost an includer several CPU-seconds to parse.

#include "tessaline_ui_contract/ops/browser.hpp"
#include "tessaline_ui_contract/ops/flows.hpp"
#include "tessaline_ui_contract/ops/live.hpp"
#include "tessaline_ui_contract/ops/live_events.hpp"
#include "tessaline_ui_contract/ops/machine.hpp"
#include "tessaline_ui_contract/ops/schedules.hpp"
#include "tessaline_ui_contract/ops/sessions.hpp"
#include "tessaline_ui_contract/ops/slice.hpp"
#include "tessaline_ui_contract/ops/store.hpp"
#include "tessaline_ui_contract/ops/voice.hpp"
#include "tessaline_ui_contract/ui_port_decl.hpp"
